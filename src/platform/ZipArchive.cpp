/*
 * Wraps a read-only libzip archive opened over an in-memory buffer that SImpl owns, beside the
 * handle built on it. Open copies or takes the bytes and lists each entry's name once, keeping a
 * normalised copy at the same index; lookups scan that list linearly to map a name to its libzip
 * index. Read holds the mutex around the libzip calls, refuses an entry without a known size or
 * above the cap, reads it whole, then makes one more read so that libzip checks the entry.
 */
#include "platform/ZipArchive.h"

#include <zip.h>

#include <cstring>
#include <mutex>

namespace platform {
namespace {
// An entry larger than this is not a skin file; refuse it rather than allocate it.
constexpr zip_uint64_t kMaxEntrySize = 1ull << 30;
}  // namespace

struct CZipArchive::SImpl {
    std::vector<uint8_t> bytes;
    zip_t* pZip = nullptr;
    std::vector<std::string> names;
    std::vector<std::string> normalised;
    mutable std::mutex mutex;  // libzip archives are not safe for concurrent reads

    // zip_discard runs in the body, before the member bytes it reads from are freed.
    ~SImpl() {
        if (pZip)
            zip_discard(pZip);
    }

    // The first matching index wins, so later entries with the same normalised name cannot be
    // reached. It reads only normalised, so it needs no lock.
    std::optional<zip_uint64_t> Find(const std::string& name) const {
        const std::string key = NormaliseName(name);
        for (size_t i = 0; i < normalised.size(); ++i) {
            if (normalised[i] == key)
                return i;
        }
        return std::nullopt;
    }
};

CZipArchive::CZipArchive() = default;
CZipArchive::~CZipArchive() = default;
// Only the pointer moves; the moved-from archive reports not open.
CZipArchive::CZipArchive(CZipArchive&& other) noexcept = default;
CZipArchive& CZipArchive::operator=(CZipArchive&& other) noexcept = default;

std::string CZipArchive::NormaliseName(const std::string& strName) {
    std::string out = strName;
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool CZipArchive::Open(const void* pData, size_t nSize) {
    // A null pointer with zero size goes on to the empty check below and fails there.
    if (!pData && nSize)
        return false;
    std::vector<uint8_t> bytes(nSize);
    if (nSize)
        std::memcpy(bytes.data(), pData, nSize);
    return Open(std::move(bytes));
}

bool CZipArchive::Open(std::vector<uint8_t> bytes) {
    // Closing first means a failed Open leaves the archive closed, not holding the previous one.
    Close();
    if (bytes.empty())
        return false;
    auto impl = std::make_unique<SImpl>();
    impl->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // Flag 0 leaves the buffer with impl->bytes, which outlives the source.
    zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        return false;
    }
    impl->pZip = zip_open_from_source(src, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!impl->pZip) {
        // On failure the source is still ours to free; on success the archive owns it.
        zip_source_free(src);
        return false;
    }
    zip_int64_t count = zip_get_num_entries(impl->pZip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(impl->pZip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        // A nameless entry is stored as "", so both lists stay aligned with libzip's indices.
        impl->names.push_back(name ? name : "");
        impl->normalised.push_back(NormaliseName(impl->names.back()));
    }
    // The new state replaces the empty one only after everything succeeded.
    m_pImpl = std::move(impl);
    return true;
}

bool CZipArchive::IsOpen() const {
    return m_pImpl != nullptr;
}

void CZipArchive::Close() {
    m_pImpl.reset();
}

std::vector<std::string> CZipArchive::EntryNames() const {
    return m_pImpl ? m_pImpl->names : std::vector<std::string>{};
}

bool CZipArchive::HasEntry(const std::string& strName) const {
    return m_pImpl && m_pImpl->Find(strName).has_value();
}

std::optional<std::vector<uint8_t>> CZipArchive::Read(const std::string& strName) const {
    if (!m_pImpl)
        return std::nullopt;
    auto index = m_pImpl->Find(strName);
    if (!index)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_pImpl->pZip, *index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > kMaxEntrySize) {
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(m_pImpl->pZip, *index, 0);
    if (!file)
        return std::nullopt;
    std::vector<uint8_t> out(st.size);
    zip_uint64_t done = 0;
    bool ok = true;
    while (done < st.size) {
        zip_int64_t n = zip_fread(file, out.data() + done, st.size - done);
        // A zero return before the stated size is reached counts as a failure, as does an error.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<zip_uint64_t>(n);
    }
    // libzip checks the entry's CRC only on the read that reaches its end.
    if (ok) {
        uint8_t extra = 0;
        // This read must return 0; extra data or an error (such as a bad checksum) fails the
        // entry.
        if (zip_fread(file, &extra, 1) != 0)
            ok = false;
    }
    if (zip_fclose(file) != 0)
        ok = false;
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<std::string> CZipArchive::ReadText(const std::string& strName) const {
    auto bytes = Read(strName);
    if (!bytes)
        return std::nullopt;
    // The bytes are copied unchanged: no encoding check, and embedded NULs are kept.
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace platform
