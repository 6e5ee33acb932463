#include "primitives/core/dispatch.h"
