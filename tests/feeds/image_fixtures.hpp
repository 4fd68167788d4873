/*
 * Turns pixels described in memory into encoded image bytes. GifCanvas and PngTile cover the
 * simple case: paint single pixels, then call encode. Tests that need several frames, offsets or
 * interlacing fill in a GifSpec themselves, or alter the one a canvas returns, and pass it to
 * encode_gif. Encoder errors surface as std::runtime_error.
 */
#pragma once
// Builds real GIF and PNG files for the picture tests and benchmarks (giflib's
// encoder and libpng's writer), so the decoders see what a server would send.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gif_lib.h>
#include <png.h>

namespace quorvel::test {

using Rgb = std::array<std::uint8_t, 3>;

// A frame may cover just part of the screen, placed by left and top. indexes must hold width *
// height entries, because encode_gif slices rows out of it by position.
struct GifFrameSpec {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlace = false;
    // When empty, no graphics control block is written for the frame.
    std::optional<int> transparent_index;
    std::vector<std::uint8_t> indexes;  // width * height, row-major, top row first
};

struct GifSpec {
    int width = 0;
    int height = 0;
    int background_index = 0;
    std::vector<Rgb> palette;  // padded to 256 entries
    std::vector<GifFrameSpec> frames;
};

// Output callback for giflib; UserData is the vector that was given to EGifOpen. It returns the
// full length because giflib takes any other count as a failed write.
inline int write_to_vector(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

inline std::vector<std::uint8_t> encode_gif(const GifSpec& spec) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
    if (!gif) throw std::runtime_error("EGifOpen failed");
    std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
    // Entries past the 256th are ignored, and unused ones stay black.
    for (std::size_t i = 0; i < spec.palette.size() && i < 256; ++i)
        colours[i] = GifColorType{spec.palette[i][0], spec.palette[i][1], spec.palette[i][2]};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // Selects GIF89a, the version that defines the graphics control extension. It has to be set
    // before the screen descriptor, which writes the file header.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, spec.width, spec.height, 8, spec.background_index, map) == GIF_OK;
    for (const auto& frame : spec.frames) {
        // A control block applies to the image that follows it, so it is written before the image
        // descriptor.
        if (frame.transparent_index) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.DelayTime = 0;
            control.TransparentColor = *frame.transparent_index;
            GifByteType block[4];
            auto length = EGifGCBToExtension(&control, block);
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace,
                                    nullptr) == GIF_OK;
        // giflib writes lines in the order it is given them, so interlaced rows have to be
        // reordered here. For height 10 the four passes give 0 8, then 4, then 2 6, then 1 3 5 7
        // 9.
        std::vector<int> rows;
        if (frame.interlace) {
            const int starts[4] = {0, 4, 2, 1};
            const int steps[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = starts[pass]; row < frame.height; row += steps[pass]) rows.push_back(row);
        } else {
            for (int row = 0; row < frame.height; ++row) rows.push_back(row);
        }
        for (int row : rows) {
            // A copy, because EGifPutLine takes a pointer to mutable pixels.
            std::vector<GifPixelType> line(frame.indexes.begin() + row * frame.width,
                                           frame.indexes.begin() + (row + 1) * frame.width);
            ok = ok && EGifPutLine(gif, line.data(), frame.width) == GIF_OK;
        }
    }
    // The close stands on the left of && so that it runs even after an earlier error. It also
    // writes the trailer, so the output is complete only after this.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    // giflib made its own copy for the screen descriptor, so this map is still ours to free.
    GifFreeMapObject(map);
    if (!ok) throw std::runtime_error("GIF encoding failed");
    return out;
}

// A picture with one full-screen frame, every pixel palette index 0 (white).
class GifCanvas {
public:
    GifCanvas(int width, int height) : width_(width), height_(height), indexes_(width * height, 0) {
        palette_.push_back(Rgb{255, 255, 255});
    }

    // Paints one pixel with a colour, adding it to the palette when new.
    GifCanvas& paint(int x, int y, Rgb colour) {
        // x and y must lie inside the canvas.
        indexes_[y * width_ + x] = index_of(colour);
        return *this;
    }
    GifCanvas& paint_transparent(int x, int y) {
        indexes_[y * width_ + x] = transparent_index;
        return *this;
    }

    // Returns a copy, so a test can change it, for instance to interlace the frame, without
    // touching the canvas. The transparent index is declared even when no pixel uses it.
    GifSpec spec() const {
        GifSpec spec{width_, height_, 0, palette_, {}};
        spec.frames.push_back(GifFrameSpec{0, 0, width_, height_, false, transparent_index, indexes_});
        return spec;
    }
    std::vector<std::uint8_t> encode() const { return encode_gif(spec()); }

    static constexpr int transparent_index = 255;

private:
    std::uint8_t index_of(Rgb colour) {
        for (std::size_t i = 0; i < palette_.size(); ++i)
            if (palette_[i] == colour) return static_cast<std::uint8_t>(i);
        // Stops at 255 colours, indexes 0 to 254, so that no colour is ever given index 255, which
        // marks transparency. White takes the first place, leaving 254 for painted colours.
        if (palette_.size() >= transparent_index) throw std::runtime_error("palette full");
        palette_.push_back(colour);
        return static_cast<std::uint8_t>(palette_.size() - 1);
    }

    int width_;
    int height_;
    std::vector<std::uint8_t> indexes_;
    std::vector<Rgb> palette_;
};

// A PNG in one of libpng's simplified formats (PNG_FORMAT_RGBA, _RGB, _GRAY, ...)
// from pixels in that format; a _COLORMAP format takes palette indexes and the
// colour map's entries in the format's channels.
inline std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                            const std::vector<std::uint8_t>& pixels,
                                            const std::vector<std::uint8_t>& colour_map = {}) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // The map comes as flat bytes: 8 bytes in an RGBA format make 8 / 4 = 2 entries. An empty map
    // gives 0.
    image.colormap_entries = static_cast<png_uint_32>(colour_map.size() / PNG_IMAGE_SAMPLE_CHANNELS(format & ~PNG_FORMAT_FLAG_COLORMAP));
    const void* map = colour_map.empty() ? nullptr : colour_map.data();
    png_alloc_size_t size = 0;
    // With no output buffer libpng only works out the size needed; the second call does the
    // writing. A row stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 1, pixels.data(), 0, map))
        throw std::runtime_error(image.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 1, pixels.data(), 0, map))
        throw std::runtime_error(image.message);
    out.resize(size);
    return out;
}

// A transparent RGBA tile with single painted pixels.
class PngTile {
public:
    PngTile(std::uint32_t width, std::uint32_t height) : width_(width), height_(height), pixels_(width * height * 4, 0) {}
    PngTile& paint(std::uint32_t x, std::uint32_t y, Rgb colour, std::uint8_t alpha = 255) {
        // Four bytes per pixel, row by row: in a tile 3 wide, pixel (1, 2) starts at (2 * 3 + 1) *
        // 4 = 28.
        auto* p = &pixels_[(y * width_ + x) * 4];
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
        p[3] = alpha;
        return *this;
    }
    std::vector<std::uint8_t> encode() const { return encode_png(width_, height_, PNG_FORMAT_RGBA, pixels_); }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace quorvel::test
