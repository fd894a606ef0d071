#pragma once
// A skin image with its animation description: the frame layout (frames
// one below the other), how the mouse moves it, slider handle and bar-graph
// geometry, padding. Described by the archive record or by the ".txt" file
// beside an image file. Reference-counted: the skin's cache holds one
// reference, each user one more. GUI thread only.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qx_vst/panel/skin_bitmap.h"
#include "qx_vst/platform/draw/geometry.h"

namespace qx {

using platform::Point;
using platform::Rect;
using platform::Size;

// Mouse responses.
constexpr int32_t kMouseNone = -1;
constexpr int32_t kMouseVertical = 0;
constexpr int32_t kMouseHorizontal = 1;
constexpr int32_t kMousePushButton = 2;
constexpr int32_t kMouseRotary = 3;
constexpr int32_t kMouseStep = 4;
// Image types.
constexpr int32_t kAnimSlider = 0;
constexpr int32_t kAnimKnob = 1;
constexpr int32_t kAnimButton = 2;
constexpr int32_t kAnimBarGraph = 3;

class CAnimBitmap : public CSkinBitmap
{
public:
    static const ArchiveClass kArchiveClass;

    explicit CAnimBitmap(std::wstring name = {}, int32_t kind = kImageColour);

    // The description beside the file, then the image, then the frame
    // geometry. Answers true when the image failed to load.
    bool LoadAnimation(const std::wstring& path);
    // One line of a description file applied to this image. transparent
    // receives "transparent_pixel".
    void ApplyDescriptionLine(std::string_view line, Point& transparent);

    // The image record, then the description record.
    void Serialize(Archive& ar) override;
    const ArchiveClass& getArchiveClass() const override { return kArchiveClass; }

    // --- references ---
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the image when the last reference goes.
    void Release();
    int32_t getRefCount() const { return refs_.load(std::memory_order_relaxed); }

    // --- the description ---
    int32_t getSegmentCount() const { return segmentCount_; }
    int32_t getMouseResponse() const { return mouseResponse_; }
    int32_t getRangeStart() const { return rangeStart_; }
    int32_t getRangeEnd() const { return rangeEnd_; }
    const Rect& getHandleRect() const { return handleRect_; }
    int32_t getFrameWidth() const { return frameWidth_; }
    int32_t getFrameHeight() const { return frameHeight_; }
    int32_t getLastFrame() const { return lastFrame_; }
    int32_t getType() const { return type_; }
    int32_t getPadLeft() const { return padLeft_; }
    int32_t getPadRight() const { return padRight_; }
    int32_t getPadTop() const { return padTop_; }
    int32_t getPadBottom() const { return padBottom_; }
    // A control's size: the frame plus its padding.
    Size getFrameSizeWithPadding() const;
    // Where the frame is drawn in the control.
    Point getFrameOrigin() const { return {padLeft_, padTop_}; }

private:
    std::atomic<int32_t> refs_{0};
    int32_t segmentCount_ = 5;
    int32_t mouseResponse_ = kMouseNone;
    int32_t rangeEnd_ = 50;
    int32_t rangeStart_ = 0;
    Rect handleRect_{0, 0, 10, 10};
    int32_t frameWidth_ = 10;
    int32_t frameHeight_ = 10;
    int32_t lastFrame_ = -1;
    int32_t type_ = kAnimKnob;
    int32_t padLeft_ = 0, padRight_ = 0, padTop_ = 0, padBottom_ = 0;
    bool frameSizeSet_ = false;
};

// A counted reference held by a user of an image: adopts the reference a
// lookup hands out and releases it when it goes.
class ImageRef
{
public:
    ImageRef() = default;
    // Adopts one reference of the caller's.
    explicit ImageRef(CAnimBitmap* image) : image_(image) {}
    ~ImageRef() { reset(); }
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ImageRef(ImageRef&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    ImageRef& operator=(ImageRef&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            image_ = std::exchange(other.image_, nullptr);
        }
        return *this;
    }
    void reset(CAnimBitmap* image = nullptr)
    {
        if (image_)
            image_->Release();
        image_ = image;
    }
    CAnimBitmap* get() const { return image_; }
    CAnimBitmap* operator->() const { return image_; }
    explicit operator bool() const { return image_ != nullptr; }

private:
    CAnimBitmap* image_ = nullptr;
};

} // namespace qx
