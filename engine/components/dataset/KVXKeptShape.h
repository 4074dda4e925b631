#pragma once
// The test switches of what the engine dataset's open and close keep for the next open of the
// same shape (TKVXDataSet::InternalInitFieldDefs, InternalOpen, InternalClose, FreeRecordBuffers),
// apart from the dataset's header so that the files reading the dataset need not know them.
struct TKVXKeptShape {
    // Test switch: an open that takes back the definitions the last close kept, as the same
    // generation of shown fields made them, finds again whether any has a default value; an open
    // of a cursor without a current index looks its index fields up all the same; and a close
    // moves its ring's record buffers among the spares one by one (the path before these steps
    // were cut).
    static inline bool Rechecked = false;
    // Test switch: an open that takes back the kept definitions of the same generation of shown
    // fields goes through the general load's checks, and asks the cursor for its key null bitmap
    // size (the path before a reopen of the kept shape took them back in one step and worked the
    // size out from the field count it reads anyway).
    static inline bool OpenInSteps = false;
    // Test switch: a close that keeps the definitions of its open for the next open puts them
    // aside among the kept lists at once, and the next open takes them back from there (the path
    // before a close left them standing for that open to find where they are).
    static inline bool KeptDefsPutAside = false;
    // Test switch: the scratch buffer the last close kept is zero-filled at the open, and every
    // close lets go of it (the path before it was zero-filled at its first use after an open, and
    // a close let go of it only where it was used since).
    static inline bool ScratchAtOpen = false;
};
