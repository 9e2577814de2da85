/*
 * Turns character pictures into 16 x 16 ARGB tables entirely at compile time. picture looks up
 * each character's ink through inkOf in INKS, over lays one table on another, and ground gives a
 * white base. Errors are throws inside consteval functions: the call is then not a constant
 * expression, so the build stops instead of a run-time failure. The plain icons are single
 * pictures, while the seven SWITCH tables are built by layering TURN, LINE and the boxes. That
 * layering works because only the layers use the blank ink.
 */
#pragma once

// The tree panel's built-in icons as ARGB tables (256 values, row order),
// compiled from the pictures below. Each picture is 16 rows of 16 inks; a
// picture of another size or with an unknown ink does not compile. Every
// icon is opaque; only the connector layers have blanks.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace libs::kelvo::swing::detail {

using IconTable = std::array<uint32_t, 256>;

// One picture character and the ARGB value it compiles to, alpha in the top byte.
struct Ink {
    char key;
    uint32_t argb;
};

// A layer's blank: not an ink of any icon.
inline constexpr uint32_t BLANK = 0x00000000;

// Searched linearly, first match winning. Every ink but the blank has alpha 0xFF, so no drawn
// pixel can equal BLANK and over can treat 0 as transparent. '.' and 'W' give the same white and
// differ only in what the picture means.
inline constexpr Ink INKS[] = {
    {' ', BLANK},      {'.', 0xFFFFFFFF}, // ground
    {'W', 0xFFFFFFFF},                    // white drawn over colour (arrows, sheets)
    {'g', 0xFF9F9F9F},                    // connector dots and box outlines
    {'d', 0xFF5F5F5F},                    // plus and minus
    {'K', 0xFF3A3A3A},                    // outlines
    {'G', 0xFF808080},                    // grey block
    {'l', 0xFFC8C8C8},                    // light grey
    {'L', 0xFFEEEEEE},                    // page
    {'o', 0xFFB88A00},                    // folder outline
    {'Y', 0xFFE8B830},                    // folder back
    {'y', 0xFFF8D458},                    // folder front
    {'w', 0xFFFFEDA8},                    // folder edge light
    {'b', 0xFFFFD22E},                    // yellow band
    {'E', 0xFF1F7A2E},                    // dark green
    {'e', 0xFF3DAE4A},                    // green
    {'f', 0xFF9EDCA4},                    // light green
    {'R', 0xFF9A1C1C},                    // dark red
    {'r', 0xFFD8403A},                    // red
    {'B', 0xFF2F5FC0},                    // blue
    {'s', 0xFFE04848},                    // red line
};

// A key missing from INKS reaches the throw; since this is consteval, that aborts compilation of
// the picture using it.
consteval uint32_t inkOf(char key)
{
    for (const Ink& ink : INKS)
        if (ink.key == key)
            return ink.argb;
    throw "unknown ink";
}

// Row-major: the pixel at row r, column c goes to r x 16 + c, e.g. row 3 column 2 to 50. Each
// row's length is checked before that row is written, so k never passes 255.
consteval IconTable picture(std::initializer_list<std::string_view> rows)
{
    if (rows.size() != 16)
        throw "an icon has 16 rows";
    // Zero-initialised, since a constant expression needs every element set.
    IconTable table{};
    size_t k = 0;
    for (std::string_view row : rows) {
        if (row.size() != 16)
            throw "an icon row has 16 pixels";
        for (char key : row)
            table[k++] = inkOf(key);
    }
    return table;
}

inline constexpr IconTable MODULE_ICON = picture({
    "................",
    "................",
    "................",
    "..KKKKKKKKKKKK..",
    "..KllllllllllK..",
    "..KGGGGGGGGGGK..",
    "..KbbbbbbbbbbK..",
    "..KbbbbbbbbbbK..",
    "..KGGGGGGGGGGK..",
    "..KGGGGGGGGGGK..",
    "..KbbbbbbbbbbK..",
    "..KbbbbbbbbbbK..",
    "..KGGGGGGGGGGK..",
    "..KGGGGGGGGGGK..",
    "..KKKKKKKKKKKK..",
    "................",
});

inline constexpr IconTable TARGET_ICON = picture({
    "................",
    "................",
    "................",
    ".GGGGGGGGGGGGGG.",
    ".GllllllllllllG.",
    ".GlfffffffffElG.",
    ".GlfeeeeeeeeElG.",
    ".GlfeeeeeeeeElG.",
    ".GlfeeeeeeeeElG.",
    ".GlfeeeeeeeeElG.",
    ".GlfeeeeeeeeElG.",
    ".GlfeeeeeeeeElG.",
    ".GlEEEEEEEEEElG.",
    ".GllllllllllllG.",
    ".GGGGGGGGGGGGGG.",
    "................",
});

inline constexpr IconTable TARGET_FOLDER = picture({
    "................",
    "................",
    "....KKKKKKKK....",
    ".EEEKWWWWWWK....",
    "EfffKBBBBBBKEEE.",
    "EfffKWWWWWWKffE.",
    "EfffKssssssKffE.",
    "EfffKWWWWWWKffE.",
    "EEEEEEEEEEEEEEE.",
    "EfffffffffffffE.",
    "EeeeeeeeeeeeeeE.",
    "EeeeeeeeeeeeeeE.",
    "EeeeeeeeeeeeeeE.",
    "EeeeeeeeeeeeeeE.",
    "EEEEEEEEEEEEEEE.",
    "................",
});

inline constexpr IconTable DEVELOP_LINK = picture({
    "................",
    "................",
    "................",
    "..RRRRRRRRRRRR..",
    "..RrrrrrrrrrrR..",
    "..RrrrrrWrrrrR..",
    "..RrrrrrWWrrrR..",
    "..RrrrrrWWWrrR..",
    "..RrWWWWWWWWrR..",
    "..RrWWWWWWWWrR..",
    "..RrrrrrWWWrrR..",
    "..RrrrrrWWrrrR..",
    "..RrrrrrWrrrrR..",
    "..RrrrrrrrrrrR..",
    "..RRRRRRRRRRRR..",
    "................",
});

inline constexpr IconTable RELEASE_LINK = picture({
    "................",
    "................",
    "................",
    "..EEEEEEEEEEEE..",
    "..EeeeeeeeeeeE..",
    "..EeeeeeWeeeeE..",
    "..EeeeeeWWeeeE..",
    "..EeeeeeWWWeeE..",
    "..EeWWWWWWWWeE..",
    "..EeWWWWWWWWeE..",
    "..EeeeeeWWWeeE..",
    "..EeeeeeWWeeeE..",
    "..EeeeeeWeeeeE..",
    "..EeeeeeeeeeeE..",
    "..EEEEEEEEEEEE..",
    "................",
});

inline constexpr IconTable DEPEND_LINK = picture({
    "................",
    "................",
    "................",
    "..EEEEEEEEEEEE..",
    "..EffffffffffE..",
    "..EfeeeeeeeeeE..",
    "..EfeeeeeeeeeE..",
    "..EfeeeeeeeeeE..",
    "..EfeeeeeeeeeE..",
    "...EfeeeeeeeE...",
    "....EfeeeeeE....",
    ".....EfeeeE.....",
    "......EeeE......",
    ".......EE.......",
    "................",
    "................",
});

inline constexpr IconTable FOLDER_CLOSED = picture({
    "................",
    "................",
    "................",
    "..ooooo.........",
    ".owwwwwo........",
    ".oooooooooooooo.",
    ".owwwwwwwwwwwwo.",
    ".oyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyo.",
    ".oyyyyyyyyyyyyo.",
    ".oooooooooooooo.",
    "................",
});

inline constexpr IconTable FOLDER_OPEN = picture({
    "................",
    "................",
    "................",
    "..ooooo.........",
    ".oYYYYYo........",
    ".oYYYYYYooooooo.",
    ".oYYYYYYYYYYYYo.",
    ".oYYoooooooooooo",
    ".oYowwwwwwwwwwwo",
    ".oYoyyyyyyyyyyo.",
    ".ooyyyyyyyyyyyo.",
    ".ooyyyyyyyyyyo..",
    ".oyyyyyyyyyyyo..",
    ".oyyyyyyyyyyo...",
    ".ooooooooooooo..",
    "................",
});

inline constexpr IconTable PAGE = picture({
    "................",
    "................",
    "...gggggggg.....",
    "...gLLLLLLgg....",
    "...gLLLLLLglg...",
    "...gLLLLLLgggg..",
    "...gLLLLLLLLLg..",
    "...gLGLGLGLGLg..",
    "...gLLLLLLLLLg..",
    "...gLGLGLGLGLg..",
    "...gLLLLLLLLLg..",
    "...gLGLGLGLLLg..",
    "...gLLLLLLLLLg..",
    "...gLGLGLGLGLg..",
    "...gLLLLLLLLLg..",
    "...ggggggggggg..",
});

// The connectors: dots on every other pixel along column 4 and row 8, the
// box in columns 0 to 8 and rows 4 to 12. They are made of a turn, a line
// and a box laid over each other; a blank (' ') in a layer keeps what lies
// below it.
inline constexpr IconTable TURN = picture({
    "................",
    "................",
    "....g...........",
    "................",
    "....g...........",
    "................",
    "....g...........",
    "................",
    "....g.g.g.g.g.g.",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
});

// Dots at column 4 on every even row from 2 to 14, blank elsewhere. Laid over TURN, it carries the
// vertical dots below the turn's row 8 down to row 14.
inline constexpr IconTable LINE = picture({
    "                ",
    "                ",
    "    g           ",
    "                ",
    "    g           ",
    "                ",
    "    g           ",
    "                ",
    "    g           ",
    "                ",
    "    g           ",
    "                ",
    "    g           ",
    "                ",
    "    g           ",
    "                ",
});

// Only the 9 x 9 box is non-blank, so over a connector it hides the dots inside the box and keeps
// those outside.
inline constexpr IconTable PLUS_BOX = picture({
    "                ",
    "                ",
    "                ",
    "                ",
    "ggggggggg       ",
    "g.......g       ",
    "g...d...g       ",
    "g...d...g       ",
    "g.ddddd.g       ",
    "g...d...g       ",
    "g...d...g       ",
    "g.......g       ",
    "ggggggggg       ",
    "                ",
    "                ",
    "                ",
});

// The plus box without the vertical stroke of 'd'.
inline constexpr IconTable MINUS_BOX = picture({
    "                ",
    "                ",
    "                ",
    "                ",
    "ggggggggg       ",
    "g.......g       ",
    "g.......g       ",
    "g.......g       ",
    "g.ddddd.g       ",
    "g.......g       ",
    "g.......g       ",
    "g.......g       ",
    "ggggggggg       ",
    "                ",
    "                ",
    "                ",
});

// `top` laid over `base`: blanks of `top` show `base`.
consteval IconTable over(const IconTable& base, const IconTable& top)
{
    // Starts from base; each non-blank pixel of top replaces the one below.
    IconTable table = base;
    for (size_t k = 0; k < table.size(); ++k)
        if (top[k] != BLANK)
            table[k] = top[k];
    return table;
}

consteval IconTable ground()
{
    // All white, so SWITCH_LINE's blank pixels become opaque white like every other pixel.
    IconTable table{};
    table.fill(inkOf('.'));
    return table;
}

// Last sibling: the turn alone, whose vertical dots stop at row 8.
inline constexpr IconTable SWITCH_LAST = TURN;
// More siblings: the line continues the vertical dots down to row 14.
inline constexpr IconTable SWITCH_MORE = over(TURN, LINE);
// The box variants keep whatever lies outside the box: the horizontal dots at columns 10 to 14 of
// row 8 and, for the MORE ones, the dot at row 14 below the box.
inline constexpr IconTable SWITCH_LAST_PLUS = over(SWITCH_LAST, PLUS_BOX);
inline constexpr IconTable SWITCH_MORE_PLUS = over(SWITCH_MORE, PLUS_BOX);
inline constexpr IconTable SWITCH_LAST_MINUS = over(SWITCH_LAST, MINUS_BOX);
inline constexpr IconTable SWITCH_MORE_MINUS = over(SWITCH_MORE, MINUS_BOX);
// The vertical dots from row 2 to 14 alone, without a turn, on a white ground.
inline constexpr IconTable SWITCH_LINE = over(ground(), LINE);

} // namespace libs::kelvo::swing::detail
