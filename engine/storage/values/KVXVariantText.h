#pragma once
// Test switch of TKVXVariant's text setter (see KVXVariant.cpp): a short text is written over a
// value by emptying the value first and keeping the text in it again, also where the value holds
// a text in its own store already (and is written over where it stands now). Tests compare the two.
inline bool KVXVariantTextThroughClear = false;
