// Input and the screen: system metrics, hit testing, pointer and keyboard routing.
#pragma once

#include "user/user.h"
