#pragma once
// Test switch of TKVXVariant::Assign (see KVXVariant.cpp): a value made to refer to another's
// bytes is emptied first, also when it owns no memory to free, as before such a value was made
// to refer at once. Tests compare the two.
inline bool KVXVariantReferAfterClear = false;
