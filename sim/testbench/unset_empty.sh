#!/bin/sh
# The default test setup's wrapper: runs the test with every variable of
# not_inherited.txt that is empty unset. The setup has set them all empty
# (meson cannot unset), and a test's own environment gives its values, so a
# test sees what it set and nothing the shell held, as if never set.
list="$(dirname "$0")/not_inherited.txt"
for name in $(grep -v '^#' "$list"); do
    eval "value=\${$name-}"
    if [ -z "$value" ]; then
        unset "$name"
    fi
done
exec "$@"
