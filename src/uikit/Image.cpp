/*
 * Parses image descriptions, decodes PNG bytes into cairo image surfaces, and caches decoded
 * images by name. Names starting with '/' are files on disk, checked against their modification
 * time and size on each Get; other names are read through the resource provider and cached once,
 * failures included. CImageCache::Get decodes, then shrinks the result with FitImage when
 * SetSizeLimit gave that key a limit, while CanLoad answers from the PNG header alone, without
 * decoding and without filling the cache. One mutex guards the image and limit maps.
 */
#include "uikit/Image.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/Logging.h"
#include "uikit/ResourceProvider.h"

namespace uikit {

bool ParseImageSpec(std::string_view description, SImageSpec& out) {
    // The spec is reset first, so on a false return out holds defaults, not partial results from
    // an earlier call.
    out = SImageSpec();
    auto text = Trim(description);
    if (text.empty())
        return false;
    // Text with no '=' or no quote of either kind is taken whole as a file name, so "logo.png"
    // gives file "logo.png" and nothing else.
    if (text.find('=') == std::string_view::npos ||
        (text.find('\'') == std::string_view::npos && text.find('"') == std::string_view::npos)) {
        out.file = std::string(text);
        return true;
    }
    // Attribute keys are matched case-insensitively and unknown keys are ignored; "file" and "res"
    // both set the file, and a later one wins.
    for (auto& [name, value] : ParseAttributeList(text)) {
        auto key = ToLower(name);
        if (key == "file" || key == "res")
            out.file = value;
        else if (key == "source")
            out.hasSource = ParseRect(value, out.source);
        else if (key == "dest")
            out.hasDest = ParseRect(value, out.dest);
        else if (key == "corner")
            ParseRect(value, out.corner);
        else if (key == "fade")
            out.fade = std::clamp(ParseInt(value, 255), 0, 255);
        else if (key == "hole")
            out.hole = ParseBool(value);
        else if (key == "xtiled")
            out.xtiled = ParseBool(value);
        else if (key == "ytiled")
            out.ytiled = ParseBool(value);
    }
    // Attributes without a file or res key make the whole spec fail.
    return !out.file.empty();
}

// The image takes ownership of the surface and destroys it in its destructor.
CImage::CImage(cairo_surface_t* surface) : m_pSurface(surface) {
    m_nWidth = cairo_image_surface_get_width(surface);
    m_nHeight = cairo_image_surface_get_height(surface);
}

CImage::~CImage() {
    cairo_surface_destroy(m_pSurface);
}

namespace {
struct SPngReader {
    const std::string* bytes;
    std::size_t pos;
};

// A read past the end of the bytes is refused with a read error, which makes the cairo decode fail
// instead of reading out of bounds.
cairo_status_t ReadPngChunk(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<SPngReader*>(closure);
    if (r->pos + length > r->bytes->size())
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::shared_ptr<CImage> DecodePng(const std::string& bytes) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    // Input shorter than the eight-byte PNG signature, or not starting with it, is rejected before
    // cairo sees it.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return nullptr;
    SPngReader reader{&bytes, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPngChunk, &reader);
    // cairo hands back an error surface instead of null on failure, and that surface still has to
    // be destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::make_shared<CImage>(s);
}

bool HasLoadablePngHeader(const std::string& bytes) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    // signature (8), IHDR length and type (8), width, height (8), depth, colour type, compression,
    // filter, interlace (5)
    if (bytes.size() < 29 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return false;
    // Reads a big-endian 32-bit value, as PNG stores its lengths and sizes.
    auto be32 = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    if (be32(8) != 13 || bytes.compare(12, 4, "IHDR") != 0)
        return false;
    constexpr std::uint32_t kCairoMaxSide = 32767;
    const std::uint32_t width = be32(16), height = be32(20);
    // Each side must be from 1 to 32767 pixels.
    if (width == 0 || height == 0 || width > kCairoMaxSide || height > kCairoMaxSide)
        return false;
    const int depth = static_cast<unsigned char>(bytes[24]);
    const int colourType = static_cast<unsigned char>(bytes[25]);
    bool depthOk = false;
    switch (colourType) {
        case 0:  // grey
            depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
            break;
        case 3:  // palette
            depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8;
            break;
        case 2:  // RGB
        case 4:  // grey + alpha
        case 6:  // RGBA
            depthOk = depth == 8 || depth == 16;
            break;
        default:
            break;
    }
    // Compression and filter must both be 0, and interlace 0 or 1.
    return depthOk && bytes[26] == 0 && bytes[27] == 0 && static_cast<unsigned char>(bytes[28]) <= 1;
}

std::string CImageCache::KeyOf(const std::string& name) const {
    // Disk paths are used as they are; other names go through NormaliseResourceName, so Get,
    // Reload, SetSizeLimit and HeldSize all agree on one key.
    return name.starts_with('/') ? name : NormaliseResourceName(name);
}

std::shared_ptr<CImage> CImageCache::Get(const std::string& name) {
    if (name.empty())
        return nullptr;
    bool fromDisk = name.starts_with('/');
    std::string key = KeyOf(name);
    std::int64_t mtimeNs = 0;
    std::uintmax_t size = 0;
    if (fromDisk) {
        std::error_code ec;
        auto when = std::filesystem::last_write_time(name, ec);
        if (!ec)
            size = std::filesystem::file_size(name, ec);
        // Either call failing drops any cached entry and returns null without remembering the
        // miss, so a later Get tries again.
        if (ec) {
            // Missing for now: a download may still bring it, so nothing is remembered.
            std::lock_guard lock(m_mutex);
            m_images.erase(key);
            return nullptr;
        }
        mtimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    }
    // The lock is held across the read and decode, so a second caller for the same key waits and
    // then finds the entry instead of decoding again.
    std::lock_guard lock(m_mutex);
    auto it = m_images.find(key);
    // A resource entry is returned even when it holds null, so a missing resource is looked up
    // only once; a disk entry is reused only when it holds an image with the same mtime and size.
    if (it != m_images.end() &&
        (!fromDisk || (it->second.image && it->second.mtimeNs == mtimeNs && it->second.size == size)))
        return it->second.image;
    std::string bytes;
    const bool found = ReadBytes(name, bytes);
    std::shared_ptr<CImage> image;
    if (found) {
        image = DecodePng(bytes);
        // The raw bytes are freed before any downscale so both copies are not held at once.
        bytes = std::string();
        if (!image)
            LOG(INFO) << " UI image is not a readable PNG: " << name;
        else if (auto limit = m_limits.find(key); limit != m_limits.end())
            image = FitImage(image, limit->second);
    } else {
        LOG(INFO) << " UI image not found: " << name;
    }
    // Resource failures are cached as null entries; disk failures are never cached.
    if (!fromDisk || image)
        m_images[key] = SEntry{image, mtimeNs, size};
    else
        m_images.erase(key);  // a file still being written may read well next time
    return image;
}

bool CImageCache::ReadBytes(const std::string& name, std::string& bytes) const {
    if (name.starts_with('/')) {
        std::ifstream in(name, std::ios::binary);
        if (!in)
            return false;
        std::ostringstream ss;
        ss << in.rdbuf();
        bytes = ss.str();
        return true;
    }
    return m_pResources && m_pResources->ReadResource(name, bytes);
}

// Only resource names consult the cache; disk paths are always read again, and nothing read here
// is stored.
bool CImageCache::CanLoad(const std::string& name) {
    if (name.empty())
        return false;
    if (!name.starts_with('/')) {
        std::lock_guard lock(m_mutex);
        auto it = m_images.find(KeyOf(name));
        if (it != m_images.end())
            return it->second.image != nullptr;
    }
    std::string bytes;
    if (!ReadBytes(name, bytes)) {
        LOG(INFO) << " UI image not found: " << name;
        return false;
    }
    if (!HasLoadablePngHeader(bytes)) {
        LOG(INFO) << " UI image is not a readable PNG: " << name;
        return false;
    }
    return true;
}

void CImageCache::Reload(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_images.erase(KeyOf(name));
}

void CImageCache::Clear() {
    std::lock_guard lock(m_mutex);
    m_images.clear();
}

void CImageCache::SetSizeLimit(const std::string& name, SSize maxPixels) {
    if (name.empty() || maxPixels.cx <= 0 || maxPixels.cy <= 0)
        return;
    const std::string key = KeyOf(name);
    std::lock_guard lock(m_mutex);
    m_limits[key] = maxPixels;
    auto it = m_images.find(key);
    // A cached image larger than the new limit is dropped so the next Get decodes and fits it
    // again; the limit only applies when Get decodes.
    if (it != m_images.end() && it->second.image &&
        (it->second.image->Width() > maxPixels.cx || it->second.image->Height() > maxPixels.cy))
        m_images.erase(it);
}

std::optional<SSize> CImageCache::HeldSize(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto it = m_images.find(KeyOf(name));
    // A null entry, cached for a resource that failed to load, also answers nullopt.
    if (it == m_images.end() || !it->second.image)
        return std::nullopt;
    return SSize{it->second.image->Width(), it->second.image->Height()};
}

std::shared_ptr<CImage> FitImage(const std::shared_ptr<CImage>& image, SSize maxPixels) {
    // Null images, non-positive limits and images already within the limit come back unchanged.
    if (!image || maxPixels.cx <= 0 || maxPixels.cy <= 0 ||
        (image->Width() <= maxPixels.cx && image->Height() <= maxPixels.cy))
        return image;
    // One factor keeps the aspect ratio. Example: 400x200 into 100x100 gives min(0.25, 0.5) =
    // 0.25, so 100x50; each side is at least 1.
    const double factor =
        std::min(double(maxPixels.cx) / image->Width(), double(maxPixels.cy) / image->Height());
    const int width = std::max(1, static_cast<int>(std::lround(image->Width() * factor)));
    const int height = std::max(1, static_cast<int>(std::lround(image->Height() * factor)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // If the new surface cannot be made, the original, unshrunk image is returned.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return image;
    }
    cairo_t* cr = cairo_create(surface);
    // Scaling by the rounded size over the original size makes the drawn image fill the new
    // surface exactly.
    cairo_scale(cr, double(width) / image->Width(), double(height) / image->Height());
    cairo_set_source_surface(cr, image->Surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // SOURCE replaces the surface's pixels, alpha included, instead of blending onto them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return std::make_shared<CImage>(surface);
}

}  // namespace uikit
