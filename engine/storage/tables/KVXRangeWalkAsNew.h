#pragma once
// A range walk object a search left on a cursor, kept past the cursor's run instead of freed:
// made what a new one is, it serves the next run's search, which fills it instead of making one.
struct TKVXRangeWalk;

// Every member as TKVXRangeWalk's own initialisers leave it; its conditions given back as freeing
// the walk would give them.
void KVXMakeRangeWalkAsNew(TKVXRangeWalk& walk);
