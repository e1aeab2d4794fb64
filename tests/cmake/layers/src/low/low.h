// A lower layer's header that reaches up.
#pragma once
#include "high/high.h"
