#pragma once
// How many opens restored the bind of default fields noted at their last open instead of
// checking and binding each field again (see TDataSet::CreateFields and BindFields): tests read
// it to know that the path they compare ran.
#include <atomic>
#include <cstdint>

namespace fw {

inline std::atomic<int64_t> BoundShapeRestores{0};

// Writes of what a bind reads (name, kind, type, size, required, read-only, visible) on fields
// outside any dataset: kept default fields are among them, so a noted bind holds for kept fields
// only while this count stays (see TField::NoteSettingWrite).
inline std::atomic<int64_t> BoundShapeLooseWrites{0};

// Test switch: a close whose default fields are those of the bind the open noted unbinds them,
// checks that each has the settings it was made with and parks them through the general steps
// one after the other (BindFields, ReleaseDefaultFields, ParkFields), each walking the fields
// (the path before one walk did all three).
inline bool ParkInSteps = false;

// How many closes parked the default fields in one walk: tests read it to know that the path
// they compare ran.
inline std::atomic<int64_t> FieldsParkedInOneWalk{0};

// Test switch: an open of a dataset no data source watches makes its ring and reads ahead through
// UpdateBufferCount, SetBufferCount and their record walks, and CreateFields takes parked fields
// back through TakeBackBoundShape, making room for them among the components (the path before the
// open did the ring's steps for a one-record ring itself, asked for the parked fields first and
// trusted the room they left).
inline bool ReopenInSteps = false;

// Test switch: that open of a one-record ring reads its first record ahead through GetNextRecord
// (the path before the open did the walk's steps for an empty ring itself).
inline bool OpenReadsAheadThroughWalk = false;

// Test switch: an open that takes back the default fields the last close parked, as that
// close's open had bound them, goes through CreateFields and BindFields(true) one after the other,
// each asking again what the other found; and a query's open and close set and clear their usage
// bit through the general steps even beside the bit of its preparation (the path before the
// take-back and the restore of the bind were one step, and the bit alone changed).
inline bool StandingShapeInSteps = false;

// How many opens took the parked fields back and restored their bind in one step: tests read it
// to know that the path they compare ran.
inline std::atomic<int64_t> StandingShapeReopens{0};

} // namespace fw
