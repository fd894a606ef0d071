// qx_panel_png: paints a plug-in's panel without a display and saves it.
//   qx_panel_png PLUGIN.so OUT.png
// The plug-in is loaded through its entry and opens its editor off-screen,
// as it would in a host's window; the image is the panel's first paint.
#include <iostream>
#include <string>

#include "tools/png_io.h"
#include "tools/qx_editor_core.h"

// A plug-in's panel draws its text through fontconfig, whose process-wide
// state the leak checker of a sanitizer build counts as lost; the runtime's
// own users get the same suppression from its drawing layer, which this tool
// does not link.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: qx_panel_png PLUGIN.so OUT.png\n";
        return 2;
    }
    qx::host::HostedPlugin plugin;
    if (!plugin.load(argv[1]))
    {
        std::cerr << "qx_panel_png: " << plugin.error() << "\n";
        return 1;
    }
    qx::host::PanelImage image;
    std::string error;
    if (!qx::host::RenderPanelOffscreen(plugin.effect(), image, error))
    {
        std::cerr << "qx_panel_png: " << error << "\n";
        return 1;
    }
    const qx::platform::PixelSurface surface{image.pixels.data(), image.width, image.height, image.width};
    if (!qx::png::WritePng(argv[2], surface, &error))
    {
        std::cerr << "qx_panel_png: " << error << "\n";
        return 1;
    }
    plugin.unload();
    std::cout << "qx_panel_png: " << image.width << " x " << image.height << " -> " << argv[2] << "\n";
    return 0;
}
