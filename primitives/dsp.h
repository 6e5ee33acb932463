// The primitive library's chief header: status codes, record types and every dispatched entry point.
#pragma once

#include "primitives/core/types.h"
#include "primitives/core/entries.h"
