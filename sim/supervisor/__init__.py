"""The simulated BMC's supervisor (see sim/README.md): registrations, the
processes it keeps running, and the status report."""
