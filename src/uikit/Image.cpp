#include "uikit/Image.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/Logging.h"
#include "uikit/ResourceProvider.h"

namespace uikit {

bool ParseImageSpec(std::string_view description, SImageSpec& out) {
    out = SImageSpec();
    auto text = Trim(description);
    if (text.empty())
        return false;
    if (text.find('=') == std::string_view::npos ||
        (text.find('\'') == std::string_view::npos && text.find('"') == std::string_view::npos)) {
        out.file = std::string(text);
        return true;
    }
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
    return !out.file.empty();
}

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
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return nullptr;
    SPngReader reader{&bytes, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPngChunk, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::make_shared<CImage>(s);
}

std::string CImageCache::KeyOf(const std::string& name) const {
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
        if (ec) {
            // Missing for now: a download may still bring it, so nothing is remembered.
            std::lock_guard lock(m_mutex);
            m_images.erase(key);
            return nullptr;
        }
        mtimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    }
    std::lock_guard lock(m_mutex);
    auto it = m_images.find(key);
    if (it != m_images.end() &&
        (!fromDisk || (it->second.image && it->second.mtimeNs == mtimeNs && it->second.size == size)))
        return it->second.image;
    std::string bytes;
    bool found = false;
    if (fromDisk) {
        std::ifstream in(name, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            bytes = ss.str();
            found = true;
        }
    } else if (m_pResources) {
        found = m_pResources->ReadResource(name, bytes);
    }
    std::shared_ptr<CImage> image;
    if (found) {
        image = DecodePng(bytes);
        if (!image)
            LOG(INFO) << " UI image is not a readable PNG: " << name;
    } else {
        LOG(INFO) << " UI image not found: " << name;
    }
    if (!fromDisk || image)
        m_images[key] = SEntry{image, mtimeNs, size};
    else
        m_images.erase(key);  // a file still being written may read well next time
    return image;
}

void CImageCache::Reload(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_images.erase(KeyOf(name));
}

void CImageCache::Clear() {
    std::lock_guard lock(m_mutex);
    m_images.clear();
}

}  // namespace uikit
