#pragma once
// Field ids of the parameter protocol: the part of a patch parameter a plug,
// a GUI pin or a module library reads and writes. Module libraries of both
// interfaces pass them as numbers, so every value is fixed.
#include <cstdint>

namespace qx {

enum ParameterField : int32_t
{
    PF_VALUE = 0,
    PF_SHORT_NAME = 1,
    PF_LONG_NAME = 2,
    PF_MENU_ITEMS = 3,
    PF_MENU_SELECTION = 4,
    PF_RANGE_MINIMUM = 5,
    PF_RANGE_MAXIMUM = 6,
    PF_ENUM_LIST = 7,
    PF_FILE_EXTENSION = 8,
    PF_IGNORE_PROGRAM_CHANGE = 9,
    PF_PRIVATE = 10,
    PF_AUTOMATION = 11,
    PF_AUTOMATION_SYSEX = 12,
    PF_DEFAULT = 13,
    PF_GRAB = 14,
    PF_NORMALIZED = 15,
    PF_HOST_BOUND = 16,
    PF_HOST_AUTOMATION_INDEX = 17,
};

static_assert(PF_VALUE == 0);
static_assert(PF_SHORT_NAME == 1);
static_assert(PF_LONG_NAME == 2);
static_assert(PF_MENU_ITEMS == 3);
static_assert(PF_MENU_SELECTION == 4);
static_assert(PF_RANGE_MINIMUM == 5);
static_assert(PF_RANGE_MAXIMUM == 6);
static_assert(PF_ENUM_LIST == 7);
static_assert(PF_FILE_EXTENSION == 8);
static_assert(PF_IGNORE_PROGRAM_CHANGE == 9);
static_assert(PF_PRIVATE == 10);
static_assert(PF_AUTOMATION == 11);
static_assert(PF_AUTOMATION_SYSEX == 12);
static_assert(PF_DEFAULT == 13);
static_assert(PF_GRAB == 14);
static_assert(PF_NORMALIZED == 15);
static_assert(PF_HOST_BOUND == 16);
static_assert(PF_HOST_AUTOMATION_INDEX == 17);

} // namespace qx
