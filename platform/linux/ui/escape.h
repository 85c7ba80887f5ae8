// The one rule by which every text the Linux program shows is escaped, and its forms: for the
// controlling terminal (a dialog's or a box's text, a line of standard error that is a terminal)
// and for a GTK window (a dialog's, a box's and the progress window's text). No other code
// escapes text: the terminal and the windows call these.
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_layer {

// How the bytes above 0x7F reach the screen.
enum class Charset {
    Utf8,      // as UTF-8 characters (a terminal of a UTF-8 locale, and the GTK windows)
    EightBit,  // one character a byte, 0x80..0x9F being C1 controls (LANG=C, Latin-1, xterm +u8)
};

// The charset of the user's locale, as a terminal started in it shows text: the first of LC_ALL,
// LC_CTYPE and LANG that is set names it; UTF-8 only when that locale's codeset is UTF-8.
Charset LocaleCharset();

// The rule. No character of the text can steer the screen, forge or reorder a line, or hide
// itself. A CR LF (the program's own line end) stays a line break; every other control character
// is shown escaped, as a C string would write it:
//   \\  a backslash          \e  ESC               \t \n \r  tab, line feed, carriage return
//   \xHH  any other C0 control, DEL (\x7f), or a byte 0x80..0x9F of a name that is not UTF-8
//          (a C1 control to a terminal of 8-bit characters)
//   \u00HH  a C1 control (U+0080..U+009F)   \uHHHH  a lone UTF-16 surrogate
//   \uHHHH  a line or paragraph separator (U+2028, U+2029), a bidi control (U+200E, U+200F,
//          U+061C, U+202A..U+202E, U+2066..U+2069), an invisible format character (U+200B..U+200D,
//          U+2060, U+FEFF)
// For a UTF-8 charset the other bytes of a name that is not UTF-8 are given as they are; for an
// 8-bit one every byte above 0x7F that is left is shown as \xHH.
// A carriage return that came from a name or a path is carried apart (see utf8.h), so a CR LF
// inside a name is shown escaped, never as a line break.

// The terminal's form: the rule for `charset`, line breaks as CR LF.
std::string ShowableText(std::u16string_view text, Charset charset);

// The terminal's form of a line for standard error (the bytes the control writes there): the
// rule, but for the CR LF that ends the line.
std::string ShowableLine(std::string_view bytes, Charset charset);

// The window's form: the rule for UTF-8, line breaks as a line feed alone (the line end of a
// desktop's text, what a copy of it gets), and each byte of a name that is not UTF-8 as U+FFFD,
// since GTK takes only valid UTF-8.
std::string ShowableInWindow(std::u16string_view text);

}  // namespace platform::linux_layer
