// Linux: full paths against the current directory, attributes from stat.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/common/lexical_path.h"
#include "platform/common/utf8.h"
#include "platform/files.h"

namespace platform {

uint32_t GetFullPathNameW(const char16_t* fileName, uint32_t bufferLength, char16_t* buffer,
                          char16_t** filePart) {
    if (filePart) *filePart = nullptr;
    if (fileName == nullptr || *fileName == u'\0') return 0;
    std::u16string cwd;
    if (fileName[0] != u'/') {
        std::string raw(4096, '\0');
        while (::getcwd(raw.data(), raw.size()) == nullptr) {
            if (raw.size() > (1u << 20)) return 0;
            raw.resize(raw.size() * 2);
        }
        cwd = BytesToUtf16(raw.c_str());
    }
    return CopyOutWithTerminator(LexicalFullPath(fileName, cwd, false), buffer, bufferLength);
}

uint32_t GetFileAttributesW(const char16_t* fileName) {
    struct stat st {};
    if (fileName == nullptr || ::stat(Utf16ToBytes(fileName).c_str(), &st) != 0)
        return InvalidFileAttributes;
    if (S_ISDIR(st.st_mode)) return FileAttributeDirectory;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? FileAttributeNormal : FileAttributeReadonly;
}

}  // namespace platform
