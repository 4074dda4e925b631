#include "engine/storage/base/KVXRuntime.h"

#include <stdexcept>

TKVXRuntime::TKVXRuntime() : previous_(inForce_) {
    inForce_ = this;
    try {
        if (BuiltInDatabasesFactory) BuiltInDatabasesFactory(*this);
    } catch (...) {
        BuiltInDatabases.Release();
        inForce_ = previous_;
        throw;
    }
}

TKVXRuntime::~TKVXRuntime() {
    // The built-in databases free their tables through the engine, so this runtime must still be
    // the current one while they go.
    BuiltInDatabases.Release();
    if (inForce_ == this) inForce_ = previous_;
}

TKVXRuntime& TKVXRuntime::Current() {
    if (!inForce_) throw std::logic_error("The engine runtime has not been made");
    return *inForce_;
}

bool TKVXRuntime::Exists() { return inForce_ != nullptr; }
