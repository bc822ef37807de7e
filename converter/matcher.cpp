// The keyword matcher's tables, built from the keyword table when the
// converter is compiled, and its entry for tests and fuzz targets.
#include "matcher.h"

namespace bastext {

namespace {

// Each keyword as one word, its first character in the lowest byte and zeros
// after its end, so that it is compared with a text in one step.
struct keyword_word_table {
    std::uint64_t of[keyword_count];
};
static_assert(max_keyword_length <= sizeof(std::uint64_t), "a keyword fits one word");

constexpr keyword_word_table make_keyword_words() {
    keyword_word_table t{};
    for (int i = 0; i < keyword_count; ++i)
        for (int k = 0; k < keyword_length.of[i]; ++k)
            t.of[i] |= static_cast<std::uint64_t>(static_cast<unsigned char>(keyword[i][k])) << (8 * k);
    return t;
}

constexpr keyword_word_table keyword_words = make_keyword_words();

constexpr std::uint16_t keyword_stop(int first_candidate) {
    return static_cast<std::uint16_t>(stop_bit | keyword_bit |
                                      static_cast<unsigned>(first_candidate) * sizeof(candidate));
}

constexpr literal_kind literal_after(int token) {
    return token == token_rem ? rest_of_line : token == token_data ? up_to_colon : no_literal;
}

// Lists the candidates of a text that begins with first and second (the
// keywords in begins[0..count), which begin with first) from
// t.count on; returns the cell of these two characters.
constexpr std::uint16_t add_candidates(candidate_table &t, const int *begins, int count, int first, int second) {
    const int listed = t.count;
    std::uint16_t step = static_cast<std::uint16_t>(first);  // copies the character
    bool settled = false;
    for (int k = 0; k < count && !settled; ++k) {
        const int i = begins[k];
        const int next = static_cast<unsigned char>(keyword[i][1]);
        // A two-character match: the whole keyword of two, or an
        // abbreviation ending in the flipped second character.
        const bool two = case_flipped(next) == second || (next == second && keyword_length.of[i] == 2);
        settled = next == 0 || two;
        if (next == 0) {
            step = static_cast<std::uint16_t>(first_token + i);  // the whole keyword, one step
            continue;
        }
        if (!two && next != second)
            continue;
        // The rest decides, or (two) these two characters do.
        const int length = two ? 2 : keyword_length.of[i];
        candidate &c = t.of[t.count++];
        c.token = static_cast<unsigned char>(first_token + i);
        c.word = two ? static_cast<std::uint64_t>(first | second << 8) : keyword_words.of[i];
        c.mask = ones_over(static_cast<std::size_t>(length));
        c.length = static_cast<std::uint32_t>(length);
        c.literal = literal_after(first_token + i);
    }
    if (t.count == listed)
        return step;
    t.of[t.count - 1].last = true;
    if (t.count - listed > 1) {
        // Several: the third character picks where to begin comparing.
        const int list = t.list_count++;
        t.of[listed].list = static_cast<unsigned char>(list);
        for (int c3 = 0; c3 < 256; ++c3) {
            t.third[list][c3] = none_fits;
            for (int j = listed; j < t.count; ++j) {
                const candidate &c = t.of[j];
                const auto own = static_cast<int>((c.word >> 16) & 0xFF);
                if (c.length == 2 || own == c3 || case_flipped(own) == c3) {
                    t.third[list][c3] = static_cast<unsigned char>(j - listed);
                    break;
                }
            }
        }
    }
    return keyword_stop(listed);
}

// The rows of the keyword cells: one for each character some keyword begins
// with, 0 for the others.
struct keyword_rows {
    unsigned char of[256];
    int count;
};
constexpr keyword_rows make_keyword_rows() {
    keyword_rows t{};
    t.count = 1;
    for (int i = 0; i < keyword_count; ++i) {
        auto c = static_cast<unsigned char>(keyword[i][0]);
        if (t.of[c] == 0)
            t.of[c] = static_cast<unsigned char>(t.count++);
    }
    return t;
}
constexpr keyword_rows rows = make_keyword_rows();

// The table is built in two steps, each within what a compiler evaluates at
// once: first the candidates, with the cells of the characters keywords
// begin with by row; then every cell. Only the second is kept in the program.
struct keyword_cells {
    std::uint16_t of[rows.count][256];  // by row of the first character, and the second
    candidate_table candidates;
};

constexpr keyword_cells make_keyword_cells() {
    keyword_cells t{};
    t.candidates.list_count = 1;
    for (int first = 0; first < 256; ++first) {
        if (rows.of[first] == 0)
            continue;
        // The keywords that begin with first, in table order.
        int begins[keyword_count] = {};
        int count = 0;
        for (int i = 0; i < keyword_count; ++i)
            if (static_cast<unsigned char>(keyword[i][0]) == first)
                begins[count++] = i;
        for (int second = 0; second < 256; ++second)
            t.of[rows.of[first]][second] = add_candidates(t.candidates, begins, count, first, second);
    }
    return t;
}
constexpr keyword_cells keyword_built = make_keyword_cells();

constexpr match_table make_match_table() {
    match_table t{};
    t.candidates = keyword_built.candidates;
    for (unsigned two = 0; two < (1u << 16); ++two) {
        const int first = static_cast<int>(two & 0xFF);
        t.cells[two] = first == quote        ? quote_stop
                       : ends_text(first)    ? end_stop
                       : rows.of[first] != 0 ? keyword_built.of[rows.of[first]][two >> 8]
                                             : static_cast<std::uint16_t>(first);  // copied as it is
    }
    return t;
}

// The characters that may begin a keyword, as the rows hold them: printable
// ones only, neither the quote nor a byte that ends a text; a token or any
// other byte begins none, and its cells copy it as it is.
constexpr bool rows_follow_the_byte_classes() {
    for (int c = 0; c < 256; ++c)
        if (rows.of[c] != 0 && (!is_printable(c) || c == quote || ends_text(c) || is_token(c)))
            return false;
    return true;
}
static_assert(rows_follow_the_byte_classes(), "keywords begin with printable characters, no quote, no text end");

// Each cell of a character that begins a keyword: a keyword stop, or a step
// that writes the character itself or a token (one of a one-character
// keyword that is this character).
constexpr bool keyword_cells_follow_the_byte_classes() {
    for (int first = 0; first < 256; ++first) {
        if (rows.of[first] == 0)
            continue;
        for (int second = 0; second < 256; ++second) {
            const std::uint16_t cell = keyword_built.of[rows.of[first]][second];
            const bool fits = (cell & stop_bit) != 0 ? (cell & keyword_bit) != 0
                              : cell == first        ? true
                                                     : is_token(cell) && keyword_length.of[cell - first_token] == 1 &&
                                                    static_cast<unsigned char>(keyword[cell - first_token][0]) == first;
            if (!fits)
                return false;
        }
    }
    return true;
}
static_assert(keyword_cells_follow_the_byte_classes(), "a step writes its character or the token of its keyword");

// No keyword begins with a byte that stops the loop on its own.
constexpr bool no_keyword_begins_with_a_stop() {
    for (int i = 0; i < keyword_count; ++i) {
        const int first = static_cast<unsigned char>(keyword[i][0]);
        if (first == quote || ends_text(first))
            return false;
    }
    return true;
}
static_assert(no_keyword_begins_with_a_stop(), "no keyword begins with a quote or a byte that ends a text");
// A one-character keyword is taken by a step, which has no room to say that
// literal text follows.
static_assert(keyword_length.of[token_rem - first_token] > 1 && keyword_length.of[token_data - first_token] > 1,
              "the keywords before literal text are longer than one character");
static_assert(last_token <= 0xFF, "a step's byte holds a token");

}  // namespace

constexpr match_table matcher = make_match_table();
static_assert(static_cast<std::size_t>(matcher.candidates.count) * sizeof(candidate) <= candidate_bits,
              "a candidate's place fits a cell");
static_assert(matcher.candidates.list_count <= most_lists && 2 * keyword_count < none_fits,
              "the lists fit their table");

namespace {

// The tables hold keyword.h's byte classes: each candidate's token lies in
// the token range (0x80 to 0xF7) and says what follows it as DATA's and
// REM's tokens do.
constexpr bool candidates_follow_the_byte_classes() {
    for (int j = 0; j < matcher.candidates.count; ++j) {
        const candidate &c = matcher.candidates.of[j];
        if (!is_token(c.token) || c.literal != literal_after(c.token))
            return false;
        // Its word begins with its keyword's first character.
        if (static_cast<int>(c.word & 0xFF) != static_cast<unsigned char>(keyword[c.token - first_token][0]))
            return false;
    }
    return true;
}
static_assert(candidates_follow_the_byte_classes(),
              "a candidate's token lies in the token range; its literal text and first character are its keyword's");

}  // namespace

keyword_found match_keyword(const unsigned char *text, std::size_t length) {
    if (length == 0)
        return {no_keyword, 0};
    // The bytes after the text read as zeros, which no keyword holds.
    const std::uint64_t t = load_word(text) & ones_over(length);
    const std::uint16_t cell = matcher.cells[t & 0xFFFF];
    if ((cell & stop_bit) == 0)
        return cell == text[0] ? keyword_found{no_keyword, 0} : keyword_found{cell - first_token, 1};
    if ((cell & keyword_bit) == 0)
        return {no_keyword, 0};
    const keyword_match m = match_word(t, cell);
    if (m.keyword == nullptr)
        return {no_keyword, 0};
    return {m.keyword->token - first_token, m.length};
}

}  // namespace bastext
