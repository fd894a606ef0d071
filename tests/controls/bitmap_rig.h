#pragma once
// Skin images for the bitmap-control tests, written as PNG files with their
// description beside them and loaded as the skin loads them, into the
// off-screen editor rig's skin "default". Each frame is one solid colour,
// so the frame shown is read back from a pixel.
#include <functional>
#include <string>
#include <vector>

#include "panel/skin_test_files.h"
#include "support/temp_folder.h"
#include "panel/subcontrol_rig.h"
#include "qx_vst/document/gui/generic_parameter.h"
#include "qx_vst/engine/text/text_util.h"
#include "qx_vst/engine/text/value_text.h"
#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/skin.h"

namespace qx::test {

// Frame i's colour (opaque).
inline uint32_t FrameColour(int32_t i) { return 0x200000u + (uint32_t)i * 0x040801u; }

// A parameter over the integers 0..100, as a list-valued panel parameter.
class PercentParameter : public generic_parameter
{
public:
    int32_t value = 0;
    int writes = 0;
    double getNormalized() const override { return value / 100.0; }
    void setNormalized(double x) override
    {
        ++writes;
        value = (int32_t)(x * 100.0 + 0.5);
        NotifyValueChanged();
    }
    std::wstring reservedTextA() const override { return {}; }
    bool isProgramDependent() const override { return false; }
    bool reservedQueryC() const override { return true; }
    bool isEditable() const override { return true; }
    std::wstring getValueText() const override { return IntToString(value); }
    void setValueText(const std::wstring& t) override
    {
        value = StringToInt(t, 10);
        NotifyValueChanged();
    }
    std::wstring getName() const override { return L"percent"; }
    void setName(const std::wstring&) override {}
    int32_t getDatatype() const override { return 0; }
    std::wstring getEnumList() const override { return L"range 0,100"; }
    std::wstring getHint() const override { return L"percent hint"; }
    std::wstring reservedTextB() const override { return {}; }
    bool reservedQueryD() const override { return false; }
};

class BitmapRig : public SubControlRig
{
protected:
    // An image of `frames` frames of w x h, pixel(x, y) giving each pixel
    // (0xAARRGGBB, alpha as PNG keeps it); default: the frame's colour.
    CAnimBitmap* addImage(const std::string& name, int32_t w, int32_t h, int32_t frames,
                          const std::string& description,
                          std::function<uint32_t(int32_t, int32_t)> pixel = nullptr,
                          int32_t kind = kImageColour)
    {
        std::vector<uint32_t> px((size_t)(w * h * frames));
        for (int32_t y = 0; y < h * frames; ++y)
            for (int32_t x = 0; x < w; ++x)
                px[(size_t)(y * w + x)] = pixel ? pixel(x, y) : 0xFF000000u | FrameColour(y / h);
        folder.write(name + ".png", EncodeArgbPng(w, h * frames, px));
        folder.writeText(name + ".txt",
                         "frame_size " + std::to_string(w) + " " + std::to_string(h) + "\n" + description);
        auto* image = new CAnimBitmap(Utf8ToWString(name), kind);
        EXPECT_FALSE(image->LoadAnimation((folder.path / (name + ".png")).wstring()));
        FindSkin(L"default")->addImage(image);
        return image;
    }
    TempFolder folder;
};

} // namespace qx::test
