/*
 * Reads the size of a GIF or PNG from its first bytes, and decodes a GIF's first frame or a whole
 * PNG into unpadded RGBA rows, four bytes a pixel. Both decoders take the size from the raw header
 * and check it against the limits before allocating pixels; then giflib or libpng reads the same
 * bytes from memory and must report the same size. giflib failures come back as codes that are
 * turned into text, while libpng failures leave by longjmp, with their text kept in the read
 * context.
 */
#include "support/image_decode.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gif_lib.h>
#include <png.h>

namespace quorvel::image {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// GIF stores the low byte first: 0x40 0x01 gives 0x0140, which is 320.
std::uint32_t little_endian_16(const std::uint8_t* at) { return at[0] | (std::uint32_t{at[1]} << 8); }

// PNG stores the high byte first: 00 00 01 40 gives 320. Each byte is widened before its shift,
// since a first byte of 0x80 or more would not fit a signed int once moved up 24 bits.
std::uint32_t big_endian_32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

bool starts_with(std::span<const std::uint8_t> bytes, const void* prefix, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

std::string exceeds_text(std::string_view what, const ImageDimensions& size, DecodeLimits limits) {
    const std::string pixels = limits.max_pixels ? fmt::format(" and {} pixels", limits.max_pixels) : "";
    return fmt::format("{} {}x{} exceeds the limit of {}x{}{}", what, size.width, size.height, limits.max_width,
                       limits.max_height, pixels);
}

bool within(const ImageDimensions& size, DecodeLimits limits) {
    // A pixel limit of 0 means none. The product is taken in 64 bits because 65536 x 65536 would
    // wrap to 0 in 32.
    const bool pixels_ok =
        limits.max_pixels == 0 || std::uint64_t{size.width} * size.height <= limits.max_pixels;
    return size.width > 0 && size.height > 0 && size.width <= limits.max_width && size.height <= limits.max_height &&
           pixels_ok;
}

// ---------------------------------------------------------------------------
// GIF

struct ByteSource {
    // A view only: the caller's bytes must outlive the decoding. The offset never passes their
    // end, so the subtraction in read() cannot wrap.
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;

    int read(GifByteType* into, int wanted) {
        // Near the end fewer bytes are copied than asked for: with 10 bytes, offset 8 and 4
        // wanted, 2 are copied and returned, and giflib treats the short count as a read failure.
        auto count = std::min(static_cast<std::size_t>(std::max(wanted, 0)), bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, count);
        offset += count;
        return static_cast<int>(count);
    }
};

int read_gif_bytes(GifFileType* gif, GifByteType* into, int wanted) {
    return static_cast<ByteSource*>(gif->UserData)->read(into, wanted);
}

struct GifCloser {
    // Runs on each return path through the handle. The close result is dropped because decoding
    // has already succeeded or failed by then.
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::string gif_error(int code) {
    // giflib answers null for a code it does not know.
    const char* text = GifErrorString(code);
    return text ? text : fmt::format("GIF error {}", code);
}

// Rows of an interlaced frame arrive in four passes.
std::vector<int> frame_row_order(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int row = 0; row < height; ++row) rows.push_back(row);
        return rows;
    }
    // Each row comes up exactly once. For a height of 8 the passes give 0, then 4, then 2 and 6,
    // then 1, 3, 5 and 7.
    constexpr int starts[4] = {0, 4, 2, 1};
    constexpr int steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int row = starts[pass]; row < height; row += steps[pass]) rows.push_back(row);
    return rows;
}

// Reads the extension blocks of one extension record; a graphic control block
// updates the transparent colour index for the image that follows.
Status read_gif_extension(GifFileType* gif, int& transparent_index) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
    // The first byte of a block is its length and the data follows it; a graphic control block has
    // 4 data bytes. An extension without data gives a null block.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
        GraphicsControlBlock control{};
        // A control block without transparency yields NO_TRANSPARENT_COLOR, so it also clears an
        // index set by an earlier one.
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent_index = control.TransparentColor;
    }
    // Every remaining sub-block has to be consumed, or the next record type would be read from the
    // middle of this extension. giflib sets the pointer to null at the end.
    while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
    }
    return {};
}

Status read_gif_frame(GifFileType* gif, int transparent_index, RgbaImage& canvas) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
    const GifImageDesc& frame = gif->Image;
    // The pixel writes below have no bounds check and rely on this one. On a canvas 100 wide, a
    // frame at 90 with width 20 ends at 110 and is refused.
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
        static_cast<std::int64_t>(frame.Left) + frame.Width > canvas.width ||
        static_cast<std::int64_t>(frame.Top) + frame.Height > canvas.height)
        return fail("GIF frame lies outside the logical screen");
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors) return fail("GIF frame has no colour table");

    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (int row : frame_row_order(frame.Height, frame.Interlace)) {
        // Lines can only be fetched in file order, as they come from one compressed stream; `row`
        // just says where the line belongs.
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return fail(gif_error(gif->Error));
        // On a canvas 10 wide, row 3 of a frame at left 2, top 1 starts at byte (4 * 10 + 2) * 4 =
        // 168.
        auto* out = canvas.pixels.data() +
                    (static_cast<std::size_t>(frame.Top + row) * canvas.width + static_cast<std::size_t>(frame.Left)) * 4;
        for (GifPixelType index : line) {
            // Transparent and out-of-table indexes keep the canvas's alpha 0.
            if (index != transparent_index && index < colours->ColorCount) {
                const GifColorType& colour = colours->Colors[index];
                out[0] = colour.Red;
                out[1] = colour.Green;
                out[2] = colour.Blue;
                out[3] = 255;
            }
            out += 4;
        }
    }
    return {};
}

// After the first frame only the record types are read: a second image
// descriptor is noticed without decoding it, and whatever cannot be read past
// the first frame ends the scan.
bool another_frame_follows(GifFileType* gif) {
    // The extension reader needs a place for the index; the first frame is already drawn, so the
    // value is not used.
    int ignored_transparency = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return true;
        if (type != EXTENSION_RECORD_TYPE) return false;
        if (!read_gif_extension(gif, ignored_transparency)) return false;
    }
}

// ---------------------------------------------------------------------------
// PNG

struct PngReadContext {
    // Serves both libpng callbacks, as error pointer and as input pointer. It lives in the caller
    // of the function that calls setjmp, so the message survives the jump.
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    std::string error;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
    // The first message is kept. It is copied before the jump, after which libpng's own text may
    // be gone.
    if (context && context->error.empty()) context->error = message ? message : "PNG error";
    png_longjmp(png, 1);
}

// Without a handler of its own, libpng would print warnings to stderr.
void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep into, png_size_t wanted) {
    auto* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
    // libpng's read callback cannot report a short read, so running out of data must go through
    // png_error, which does not return.
    if (wanted > context->bytes.size() - context->offset) png_error(png, "PNG data ends early");
    std::memcpy(into, context->bytes.data() + context->offset, wanted);
    context->offset += wanted;
}

// libpng reports errors by longjmp into this frame, so nothing here owns a
// resource: the caller allocated the rows from the checked header size.
bool read_png_rows(png_structp png, png_infop info, const ImageDimensions& size, png_bytepp rows) {
    // Returns 0 when first called and non-zero when png_fail jumps back. It has to come before the
    // other libpng calls here, as any of them may fail.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, size.width, size.height);
    png_read_info(png, info);
    // The row pointers were laid out for `size`, so a different picture size would make libpng
    // write outside the buffer.
    if (png_get_image_width(png, info) != size.width || png_get_image_height(png, info) != size.height)
        png_error(png, "PNG size differs from its header");
    // Both describe the file as stored, and the tests below go by these values even after
    // conversions have been requested.
    int colour_type = png_get_color_type(png, info);
    int bit_depth = png_get_bit_depth(png, info);
    // The requests from here on bring every colour type to 8-bit RGBA. A 4-bit grey picture
    // without transparency, for instance, is expanded to 8 bits, tripled to RGB and given an
    // opaque filler byte.
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_strip_16(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // The filler stands in for alpha only where neither the colour type nor a tRNS chunk supplies
    // it.
    if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must follow all the requests above and precede the row size check, which would otherwise see
    // the layout of the file instead of the converted one.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(size.width) * 4)
        png_error(png, "PNG rows do not convert to RGBA");
    png_read_image(png, rows);
    return true;
}

}  // namespace

std::optional<ImageDimensions> image_dimensions(std::span<const std::uint8_t> bytes) {
    // Width is at bytes 6 and 7 and height at 8 and 9, hence at least 10 bytes.
    if ((starts_with(bytes, "GIF87a", 6) || starts_with(bytes, "GIF89a", 6)) && bytes.size() >= 10)
        return ImageDimensions{ImageFormat::gif, little_endian_16(&bytes[6]), little_endian_16(&bytes[8])};
    // After the 8-byte signature come a 4-byte chunk length and the chunk name at 12; width is at
    // 16 and height at 20, hence 24 bytes.
    if (starts_with(bytes, kPngSignature, 8) && bytes.size() >= 24 && std::memcmp(&bytes[12], "IHDR", 4) == 0)
        return ImageDimensions{ImageFormat::png, big_endian_32(&bytes[16]), big_endian_32(&bytes[20])};
    return std::nullopt;
}

Result<GifFirstFrame> decode_gif_first_frame(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
    auto size = image_dimensions(bytes);
    if (!size || size->format != ImageFormat::gif) return fail("not a GIF file");
    // Comes before the allocation because ten header bytes can claim 65535 x 65535, about 17 GB of
    // RGBA.
    if (!within(*size, limits)) return fail(exceeds_text("GIF logical screen", *size, limits));

    // Declared before the handle, so it is destroyed after it; giflib keeps a pointer to it.
    ByteSource source;
    source.bytes = bytes;
    int open_error = 0;
    GifHandle gif(DGifOpen(&source, read_gif_bytes, &open_error));
    if (!gif) return fail(gif_error(open_error));
    if (static_cast<std::uint32_t>(gif->SWidth) != size->width || static_cast<std::uint32_t>(gif->SHeight) != size->height)
        return fail("GIF logical screen differs from its header");

    GifFirstFrame result;
    result.image.width = size->width;
    result.image.height = size->height;
    // All zero means fully transparent, which is what stays wherever the first frame does not
    // draw.
    result.image.pixels.assign(static_cast<std::size_t>(size->width) * size->height * 4, 0);

    // Carried from the extensions to the frame that follows them.
    int transparent_index = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail(gif_error(gif->Error));
        if (type == EXTENSION_RECORD_TYPE) {
            if (auto read = read_gif_extension(gif.get(), transparent_index); !read) return std::move(read).take_error();
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return fail("GIF has no image");
        if (auto read = read_gif_frame(gif.get(), transparent_index, result.image); !read)
            return std::move(read).take_error();
        // Asked only once the frame is fully read, as it continues from that point in the stream.
        // Damage found there does not undo the decoded frame.
        result.has_second_frame = another_frame_follows(gif.get());
        return result;
    }
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
    auto size = image_dimensions(bytes);
    if (!size || size->format != ImageFormat::png) return fail("not a PNG file");
    if (!within(*size, limits)) return fail(exceeds_text("PNG picture", *size, limits));

    RgbaImage image;
    image.width = size->width;
    image.height = size->height;
    image.pixels.assign(static_cast<std::size_t>(size->width) * size->height * 4, 0);
    // These point into image.pixels, which must not be resized until libpng is finished.
    std::vector<png_bytep> rows(size->height);
    for (std::uint32_t row = 0; row < size->height; ++row)
        rows[row] = image.pixels.data() + static_cast<std::size_t>(row) * size->width * 4;

    PngReadContext context;
    context.bytes = bytes;
    // The version text lets libpng compare the headers used here with the linked library; it
    // answers null when they do not fit together.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, png_fail, png_ignore_warning);
    if (!png) return fail("PNG decoder could not start");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail("PNG decoder could not start");
    }
    png_set_read_fn(png, &context, png_read_bytes);
    bool read = read_png_rows(png, info, *size, rows.data());
    // Both outcomes need this release, so it comes before the result is examined. The error text
    // is a copy in `context` and remains readable.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) return fail(context.error.empty() ? "PNG error" : context.error);
    return image;
}

}  // namespace quorvel::image
