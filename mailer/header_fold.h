// Keeping GMime's header output within the line limits: GMime cuts a long
// run of text without blanks (Chinese or Japanese, a long file name) into
// encoded words of up to about 140 characters and may leave a quoted name=
// value on one line. RefoldHeader re-cuts every encoded word longer than 75
// characters into words of at most 75, between characters, each one complete
// in its charset, and folds the value at its blanks to lines of at most 78
// characters where the blanks allow. Decoders read the same text: blanks
// between adjacent encoded words are not part of the text, and folding only
// adds line breaks before existing blanks.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::mailer {

// `raw` is a raw header value as GMime keeps it (a leading blank, line ends
// as LF, a final LF); `name` the header's name. The value to write instead.
std::string RefoldHeader(std::string_view name, std::string_view raw);

}  // namespace tarvo::mailer
