// The keyword table of the BASIC dialect and the constants of its tokenized
// program file: lead byte, line records chained by link words, end marker.
#ifndef BASTEXT_KEYWORD_H
#define BASTEXT_KEYWORD_H

// Token byte = 0x80 + index. The order matters: the tokenizer takes the first
// entry that matches, so "DOKE" stands before "DO" and ">>" before ">".
inline constexpr int keyword_count = 120;
// clang-format off: one row per eight tokens, 0x80 to 0xF7
inline constexpr const char *keyword[keyword_count] = {
    "END",    "FOR",    "NEXT",    "DATA",     "INPUT",   "DIM",     "READ",    "LET",    "DEC",      "GOTO",
    "RUN",    "IF",     "RESTORE", "GOSUB",    "COLOR",   "CURSOR",  "LABSET",  "ELSE",   "LABINP",   "LABOUT",
    "LABREQ", "LABBUS", "MACRO",   "RENUMBER", "RETURN",  "REM",     "PLOT",    "ON",     "BANK",     "INC",
    "WAIT",   "LOAD",   "SAVE",    "DIR",      "DEF",     "POKE",    "DOKE",    "CALL",   "DO",       "LOOP",
    "PRINT",  "FRAME",  "LIST",    "WINDOW",   "NEW",     "WIDTH",   "GET",     "SWAP",   "BITSET",   "BITCLR",
    "TAB(",   "TO",     "FN",      "SPC(",     "THEN",    "NOT",     "STEP",    "UNTIL",  "WHILE",    "OFF",
    "+",      "-",      "*",       "/",        "^",       "AND",     "EOR",     "OR",     ">>",       "<<",
    ">",      "=",      "<",       "SGN(",     "INT(",    "ABS(",    "USR(",    "FRE(",   "POS(",     "SQR(",
    "RND(",   "LOG(",   "EXP(",    "COS(",     "SIN(",    "TAN(",    "ATN(",    "PEEK(",  "DEEK(",    "LABERR",
    "LEN(",   "STR$(",  "VAL(",    "ASC(",     "UCASE$(", "LCASE$(", "CHR$(",   "HEX$(",  "BIN$(",    "BITTST(",
    "MAX(",   "MIN(",   "PI",      "SCANKEY",  "VARPTR(", "LEFT$(",  "RIGHT$(", "MID$(",  "POSITION", "GRID",
    "SIZE",   "MOVE",   "POINT",   "LINE",     "RECT",    "FILL",    "CLEAR",   "BORDER", "CIRCLE",   "WAVE",
};
// clang-format on

namespace bastext {

// The length of each keyword, so that listing one needs no strlen.
struct keyword_lengths {
    unsigned char of[keyword_count];
};
constexpr keyword_lengths make_keyword_lengths() {
    keyword_lengths t{};
    for (int i = 0; i < keyword_count; ++i) {
        int n = 0;
        while (keyword[i][n] != 0)
            ++n;
        t.of[i] = static_cast<unsigned char>(n);
    }
    return t;
}
inline constexpr keyword_lengths keyword_length = make_keyword_lengths();

// Address of the first line record; file offset k holds address 0x0800 + k.
inline constexpr unsigned start_address = 0x0801;

inline constexpr int first_token = 0x80;
inline constexpr int last_token = first_token + keyword_count - 1;  // 0xF7, "WAVE"

// Tokens with a role of their own.
inline constexpr int token_data = 0x83;  // text after it is literal up to the next ':'
inline constexpr int token_rem = 0x99;   // text after it is literal to the end of the line
inline constexpr int token_wait = 0x9E;  // counted for the machine-language notice

inline constexpr int quote = 0x22;

// Lead bytes that mark a tokenized program file (an empty file counts too).
inline constexpr bool is_lead_byte(int c) { return c == 0x00 || c == 0x01; }

}  // namespace bastext

#endif
