#include "engine/storage/file/KVXSpillFile.h"

#include "engine/storage/base/KVXExcept.h"
#include "platform/os/File.h"

#include <cerrno>
#include <cstring>

int64_t TKVXSpillFile::Write(const uint8_t* bytes) {
    if (!file_.IsOpen()) {
        try {
            file_ = os::TempFile::Create("KVX");
        } catch (const os::OsError& e) {
            RaiseKVX(10469, "Cannot create the spill file: %s", {std::string(e.what())});
        }
    }
    int64_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = slots_++;
    }
    const int64_t written = file_.WriteAt(slot * pageSize_, bytes, static_cast<size_t>(pageSize_));
    if (written != pageSize_) {
        const int error = errno;
        free_.push_back(slot);
        RaiseKVX(10469, "Cannot write the spill file: %s", {std::string(std::strerror(error))});
    }
    return slot;
}

void TKVXSpillFile::Read(int64_t slot, uint8_t* bytes) const {
    const int64_t read = file_.ReadAt(slot * pageSize_, bytes, static_cast<size_t>(pageSize_));
    if (read != pageSize_) RaiseKVX(20291, "Cannot read page from the spill file, slot %d", {slot});
}

void TKVXSpillFile::Free(int64_t slot) { free_.push_back(slot); }
