// X11 keysyms as the panel's virtual-key codes.
#include <X11/keysym.h>

#include "qx_vst/platform/window/window.h"

namespace qx::platform {

// Maps one X11 keysym to the virtual-key number the panel expects, and returns 0 for a keysym it
// has no code for, XK_comma for instance. Contiguous runs are handled first by offset arithmetic,
// and the scattered keys go through the switch. No state is kept and no modifier mask is passed
// in, so the keysym alone decides the result.
uint32_t VirtualKeyFromKeysym(unsigned long keysym)
{
    // Both letter cases land on the same uppercase code: XK_c is XK_a + 2 and gives 'C', just as
    // XK_C does.
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<uint32_t>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<uint32_t>('A' + (keysym - XK_A));
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<uint32_t>('0' + (keysym - XK_0));
    if (keysym >= XK_F1 && keysym <= XK_F12)
        return static_cast<uint32_t>(VK_F1 + (keysym - XK_F1));
    // Keypad digits keep codes of their own, XK_KP_7 giving VK_NUMPAD0 + 7 rather than '7'.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<uint32_t>(VK_NUMPAD0 + (keysym - XK_KP_0));
    switch (keysym)
    {
    case XK_Left:
    case XK_KP_Left: return VK_LEFT;
    case XK_Up:
    case XK_KP_Up: return VK_UP;
    case XK_Right:
    case XK_KP_Right: return VK_RIGHT;
    case XK_Down:
    case XK_KP_Down: return VK_DOWN;
    case XK_Home:
    case XK_KP_Home: return VK_HOME;
    case XK_End:
    case XK_KP_End: return VK_END;
    case XK_Prior:
    case XK_KP_Prior: return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next: return VK_NEXT;
    case XK_Insert:
    case XK_KP_Insert: return VK_INSERT;
    case XK_Delete:
    case XK_KP_Delete: return VK_DELETE;
    case XK_Tab:
    // X layouts commonly send this keysym for Shift+Tab; without it a backward Tab would return 0.
    case XK_ISO_Left_Tab:
    case XK_KP_Tab: return VK_TAB;
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_BackSpace: return VK_BACK;
    case XK_space:
    case XK_KP_Space: return VK_SPACE;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return VK_MENU;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Separator: return 0x6C; // the keypad's separator key
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
    case XK_KP_Begin: return 0x0C; // keypad 5 without Num Lock
    default: return 0;
    }
}

} // namespace qx::platform
