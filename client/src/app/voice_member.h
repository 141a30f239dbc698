#pragma once

#include "records/voice_member.h"
