// Symbol visibility of liboemfan: only what carries OEMFAN_API is exported.
#pragma once

#define OEMFAN_API __attribute__((visibility("default")))
