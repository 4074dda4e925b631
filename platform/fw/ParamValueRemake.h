#pragma once
// Test switch of TParam's typed setters (see Params.cpp): the new value is made aside and moved
// over the old one, as before it was made in the old one's place. Tests compare the two.
namespace fw {
inline bool ParamValuesMovedOver = false;
// Test switch of TParam::SetAsString: the text is copied and the value made anew around the copy,
// as before a text value took the new text where it stands.
inline bool ParamTextRemade = false;
// Test switch of TParam::SetAsInteger and SetAsFloat: the value is made anew in the old one's
// place, as before a number was written where the value stands.
inline bool ParamNumbersRemade = false;
} // namespace fw
