// A higher layer's header, free to use the lower one.
#pragma once
#include "low/plain.h"
#include <windows.h>
