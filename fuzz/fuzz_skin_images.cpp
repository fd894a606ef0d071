// Arbitrary bytes as skin images: the first byte chooses a PNG block decoded
// as colour or coverage pixels, one image record of the project archive, or
// a whole skin list at one of the archive versions whose layouts differ.
// Whatever is read is drawn with the three blends into a small surface, so
// pixel sizes that disagree with the arrays show up as bad reads.
//
// Built a second time with QX_SKIN_IMAGE_SEEDS, the same file writes valid
// inputs (PNGs of every colour type, records and lists of every version)
// into a folder as seeds.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qx_vst/panel/anim_bitmap.h"
#include "qx_vst/panel/png_image.h"
#include "qx_vst/panel/skin.h"
#include "qx_vst/platform/archive/archive.h"

using namespace qx;

namespace {

constexpr int32_t kVersions[] = {94000, 94960, 94961, 95061, 95129, 95163, 120960, 95060};

// Unused in the seed writer built from this file.
[[maybe_unused]] void Draw(const CSkinBitmap& image)
{
    platform::ImageSurface surface(24, 24);
    platform::DeviceContext dc(surface.pixels());
    dc.setViewportOrg({-3, 2});
    const int32_t w = image.getWidth(), h = image.getHeight();
    image.DrawFrame(dc, -2, -1, w, h, 0, 0);
    image.DrawFrameGamma(dc, 5, 3, w + 4, h, -1, 1);
    image.DrawTinted(dc, 0, 0, w, h, w / 2, h / 2, 0x00336699);
    (void)image.getPixel(w - 1, h - 1);
    (void)image.getCoverage(w - 1, h - 1);
}

} // namespace

#ifndef QX_SKIN_IMAGE_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    SkinList& list = SkinList::instance();
    list.setSkinsFolder(L"/nonexistent/qx_fuzz/");
    if (mode & 0x80)
    {
        int32_t w = 0, h = 0;
        if (mode & 1)
        {
            std::vector<uint8_t> cov;
            PngReadMemory(body, n, w, h, cov);
            if (!cov.empty() && cov.size() != (size_t)w * (size_t)h)
                __builtin_trap();
        }
        else
        {
            std::vector<uint32_t> px;
            PngReadMemory(body, n, w, h, px);
            if (!px.empty() && px.size() != (size_t)w * (size_t)h)
                __builtin_trap();
        }
        return 0;
    }
    Archive ar(body, n);
    ar.setDocumentVersion(kVersions[mode & 7]);
    try
    {
        if (mode & 0x40)
        {
            LoadSkinsFromArchive(ar);
            for (const auto& skin : list.getSkins())
                for (const wchar_t* name : {L"background", L"knob", L"knob.png"})
                    for (int32_t kind : {kImageColour, kImageCoverage})
                    {
                        ImageRef img = skin->getImageRef(name, kind);
                        if (img)
                            Draw(*img.get());
                    }
        }
        else
        {
            if (CAnimBitmap* img = ar.ReadObjectAs<CAnimBitmap>())
            {
                Draw(*img);
                img->AddRef();
                img->Release();
            }
        }
    }
    catch (const ArchiveException&)
    {
    }
    list.Clear();
    return 0;
}

#else // the seeds

#include "support/png_encode.h"
#include "support/project_writer.h"

using namespace qx::test;

namespace {

void Save(const std::string& dir, const std::string& name, uint8_t mode, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.put(static_cast<char>(mode));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

PngPicture Picture(int type, int depth, int w, int h)
{
    PngPicture s;
    s.colourType = type;
    s.bitDepth = depth;
    s.width = w;
    s.height = h;
    const int channels = PngChannels(type);
    for (int i = 0; i < w * h * channels; ++i)
        s.samples.push_back((uint16_t)((i * 37) & ((1 << depth) - 1)));
    if (type == PNG_COLOR_TYPE_PALETTE)
    {
        for (int i = 0; i < (1 << depth); ++i)
            s.palette.push_back({{(uint8_t)(i * 9), (uint8_t)(i * 5), (uint8_t)(i * 3)}});
        s.paletteAlpha = {0, 128};
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_skin_images_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const struct
    {
        int type, depth;
    } kinds[] = {{0, 8}, {0, 16}, {0, 1}, {2, 8}, {2, 16}, {3, 8}, {3, 2}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    int k = 0;
    for (const auto& t : kinds)
    {
        const std::vector<uint8_t> png = EncodePng(Picture(t.type, t.depth, 5, 3));
        Save(dir, "png_" + std::to_string(k), (uint8_t)(0x80 | (k & 1)), png);
        ++k;
    }
    for (int v = 0; v < 8; ++v)
    {
        ProjectWriter w(kVersions[v]);
        SkinImageRecord r;
        r.name = L"knob";
        r.width = 3;
        r.height = 2;
        r.rawPixels = {0x00FF0000, 0x80000000, 0xFF00FF00, 0x01020304, 0x00000000, 0xFEFFFFFF};
        r.png = EncodeArgbPng(3, 2, {0xFFFF0000, 0x80000000, 0x0000FF00, 0xFF020304, 0, 0x01FFFFFF});
        r.kind = v & 1;
        r.frameWidth = 3;
        r.frameHeight = 1;
        w.skinImage(r);
        Save(dir, "record_" + std::to_string(kVersions[v]), (uint8_t)v, w.bytes());

        ProjectWriter list(kVersions[v]);
        SkinImageRecord bg = r;
        bg.name = L"background";
        bg.mouseResponse = 0;
        list.skinList({SkinRecord{L"default", {r, bg}, {}}, SkinRecord{L"DEFAULT", {r}, {}}});
        Save(dir, "list_" + std::to_string(kVersions[v]), (uint8_t)(0x40 | v), list.bytes());
    }
    return 0;
}

#endif
