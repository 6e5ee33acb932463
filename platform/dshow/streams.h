// Umbrella header of our DirectShow base-class layer.
#pragma once

#include "combase.h"
#include "wxutil.h"
#include "mtype.h"
#include "dllsetup.h"
#include "amfilter.h"
#include "posseek.h"
#include "cfactory.h"
