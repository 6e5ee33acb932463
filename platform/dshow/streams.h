// Umbrella header of our DirectShow base-class layer.
#pragma once

#include "combase.h"
#include "wxutil.h"
