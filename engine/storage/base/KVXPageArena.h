#pragma once
// The process's arena of page-size blocks (see TKVXMemoryManager::GetMem).

// Gives the arena's regions of each page size none of whose blocks is held back to the system.
// Freed blocks otherwise stay with the arena for the next pages of their size, resident at the
// most the process ever held at once: called where a database file lets go of its pages, so
// that a file opened after another one closed does not sit on top of what that one held.
void KVXReleaseIdlePageMemory() noexcept;
