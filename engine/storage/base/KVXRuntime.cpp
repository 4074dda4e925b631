#include "engine/storage/base/KVXRuntime.h"

#include <stdexcept>

namespace {
TKVXRuntime* g_runtime = nullptr;
}

TKVXRuntime::TKVXRuntime() : previous_(g_runtime) {
    g_runtime = this;
    try {
        if (BuiltInDatabasesFactory) BuiltInDatabasesFactory(*this);
    } catch (...) {
        BuiltInDatabases.Release();
        g_runtime = previous_;
        throw;
    }
}

TKVXRuntime::~TKVXRuntime() {
    // The built-in databases free their tables through the engine, so this runtime must still be
    // the current one while they go.
    BuiltInDatabases.Release();
    if (g_runtime == this) g_runtime = previous_;
}

TKVXRuntime& TKVXRuntime::Current() {
    if (!g_runtime) throw std::logic_error("The engine runtime has not been made");
    return *g_runtime;
}

bool TKVXRuntime::Exists() { return g_runtime != nullptr; }
