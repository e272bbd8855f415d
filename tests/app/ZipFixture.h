#pragma once
// Builds small ZIP archives for tests: entries given as (name, bytes), written with libzip to a
// temporary file and read back as the archive's bytes.

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

inline std::vector<uint8_t> MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    CTempDir dir;
    std::string strPath = (dir / "skin.zip").string();
    int nError = 0;
    zip_t* pZip = zip_open(strPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &nError);
    if (!pZip)
        throw std::runtime_error("zip_open failed");
    for (const auto& [strName, strBytes] : entries) {
        // libzip keeps the pointer until zip_close: hand it a copy it frees itself.
        void* pCopy = std::malloc(strBytes.size() ? strBytes.size() : 1);
        std::memcpy(pCopy, strBytes.data(), strBytes.size());
        zip_source_t* pSource = zip_source_buffer(pZip, pCopy, strBytes.size(), 1);
        if (!pSource || zip_file_add(pZip, strName.c_str(), pSource, ZIP_FL_ENC_UTF_8) < 0) {
            if (pSource)
                zip_source_free(pSource);
            zip_discard(pZip);
            throw std::runtime_error("zip_file_add failed for " + strName);
        }
    }
    if (zip_close(pZip) != 0)
        throw std::runtime_error("zip_close failed");
    std::ifstream file(strPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string ReadWholeFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + strPath);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
