#pragma once
// How the parameters a parser makes of a text are laid out: in one block with room for them
// alone. A query's parameters are made anew with every text it is given, and a few made in one
// small block cost less to make and to free than room left unused. This is the layout's test
// switch.
namespace fw {

struct TParamBlocks {
    // Test switch: the block of a parsed list has room for at least eight parameters, as it had.
    static inline bool ParsedRoomForEight = false;
};

} // namespace fw
