#pragma once
// Skin images: PNG files from the skin (or from disk for downloaded pictures), and the image
// descriptions controls carry: a plain name, or file='..' source='l,t,r,b' dest='l,t,r,b'
// corner='l,t,r,b' fade='0..255' hole='true' xtiled='true' ytiled='true'.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "uikit/UiTypes.h"

typedef struct _cairo_surface cairo_surface_t;

namespace uikit {

class IResourceProvider;

struct SImageSpec {
    std::string file;
    bool hasSource = false;
    SRect source;
    bool hasDest = false;
    SRect dest;    // relative to the control's top-left corner
    SRect corner;  // nine-patch borders in image pixels
    int fade = 255;
    bool hole = false;
    bool xtiled = false;
    bool ytiled = false;
};

// False when the description names no file.
bool ParseImageSpec(std::string_view description, SImageSpec& out);

class CImage {
  public:
    explicit CImage(cairo_surface_t* surface);
    ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    cairo_surface_t* Surface() const { return m_pSurface; }

  private:
    cairo_surface_t* m_pSurface;
    int m_nWidth = 0, m_nHeight = 0;
};

// Decodes PNG bytes; null when they are not a PNG.
std::shared_ptr<CImage> DecodePng(const std::string& bytes);

// True when the bytes start as a PNG the decoder takes: signature, then an IHDR chunk with a size
// cairo can hold and a valid pixel format. Reads only the header.
bool HasLoadablePngHeader(const std::string& bytes);

// Loads each image once. Names that are absolute paths of existing files are read from disk
// (downloaded banner pictures): such a file is read again when its modification time or size
// changed, since a retry downloads into the same name. Everything else comes from the skin.
class CImageCache {
  public:
    explicit CImageCache(const IResourceProvider* pResources) : m_pResources(pResources) {}
    std::shared_ptr<CImage> Get(const std::string& name);
    // Whether Get would find the image, answered from the file's header without decoding it:
    // counting large pictures must not cost their pixels.
    bool CanLoad(const std::string& name);
    // Forgets one image, a missing one too: the next Get loads it afresh.
    void Reload(const std::string& name);
    void Clear();
    // From now on the image is kept no larger than the size in pixels (its proportions kept):
    // a picture made for a larger screen is scaled down once, after decoding, instead of being
    // kept at full size. An image already held larger is forgotten.
    void SetSizeLimit(const std::string& name, SSize maxPixels);
    // The size of the image as held now; nothing when it is not decoded.
    std::optional<SSize> HeldSize(const std::string& name);

  private:
    struct SEntry {
        std::shared_ptr<CImage> image;  // null = known to be missing
        std::int64_t mtimeNs = 0;       // files on disk: what was read
        std::uintmax_t size = 0;
    };
    std::string KeyOf(const std::string& name) const;
    bool ReadBytes(const std::string& name, std::string& bytes) const;

    const IResourceProvider* m_pResources;
    std::mutex m_mutex;
    std::map<std::string, SEntry> m_images;
    std::map<std::string, SSize> m_limits;
};

// The image scaled down to fit the size with its proportions kept; the image itself when it
// already fits.
std::shared_ptr<CImage> FitImage(const std::shared_ptr<CImage>& image, SSize maxPixels);

}  // namespace uikit
