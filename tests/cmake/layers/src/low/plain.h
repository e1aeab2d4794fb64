// A lower layer's header that keeps to itself.
#pragma once
#include "low.h"
