#include "IniFile/CCredentialMasker.h"

#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Where a credential can start, lower-cased: every pattern below needs one of these words, and
// the rules a line goes through are those of the words it holds. No two share their first two
// bytes, so a table of byte pairs finds the one word to compare at each place.
enum TWord : quint8
{
    Pass = 1,
    Pwd = 2,
    Secret = 4,
    Token = 8,
    Key = 16,
    Auth = 32,
    Scheme = 64,
    Begin = 128,
};
constexpr quint8 keyValueWords = Pass | Pwd | Secret | Token | Key;
struct TKeyWord
{
    const char* text;
    size_t length;
    quint8 word;
};
const TKeyWord keyWords[] = {{"pass", 4, Pass},   {"pwd", 3, Pwd},          {"secret", 6, Secret},
                             {"token", 5, Token}, {"key", 3, Key},          {"auth", 4, Auth},
                             {"://", 3, Scheme},  {"-----begin", 10, Begin}};

// Bits of TWordTable::inner: a key word may start at the pair, or one byte before it.
constexpr quint8 startsHere = 1;
constexpr quint8 startsBefore = 2;

struct TWordTable
{
    unsigned char lower[256];
    // Index + 1 into keyWords of the word starting with the lower-cased pair a, b at a << 8 | b.
    quint8 pairs[65536] = {};
    // For the lower-cased pair a, b: whether it is a word's first pair, or its second.
    quint8 inner[65536] = {};

    TWordTable()
    {
        for (int c = 0; c < 256; ++c)
            lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (size_t i = 0; i < std::size(keyWords); ++i) {
            pairs[pair(keyWords[i].text)] = static_cast<quint8>(i + 1);
            inner[pair(keyWords[i].text)] |= startsHere;
            inner[pair(keyWords[i].text + 1)] |= startsBefore;
        }
    }
    unsigned pair(const char* at) const
    {
        return lower[static_cast<unsigned char>(at[0])] << 8 |
               lower[static_cast<unsigned char>(at[1])];
    }
    // The key word starting at at, or 0.
    quint8 wordAt(const char* at, const char* end) const
    {
        const quint8 index = pairs[pair(at)];
        if (index == 0)
            return 0;
        const TKeyWord& word = keyWords[index - 1];
        if (static_cast<size_t>(end - at) < word.length)
            return 0;
        for (size_t i = 2; i < word.length; ++i)
            if (lower[static_cast<unsigned char>(at[i])] !=
                static_cast<unsigned char>(word.text[i]))
                return 0;
        return word.word;
    }
};

const TWordTable& wordTable()
{
    static const TWordTable table;
    return table;
}

const char* find(const char* from, const char* end, const QByteArray& what)
{
    return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), what.constData(),
                                           static_cast<size_t>(what.size())));
}

// Key words that make a key a credential key when the key is one of them or ends with one
// after a separator or a change of case (proxyPassword, db_password, X-Auth-Token).
const char* const credentialWords[] = {"password", "passwd",       "pwd",           "secret",
                                       "token",    "access_token", "refresh_token", "api_key",
                                       "apikey",   "client_secret"};

struct TPatterns
{
    // Lines are matched as Latin-1, one character per byte, so offsets are byte offsets and
    // bytes that are not UTF-8 survive untouched.
    //
    // An Authorization or Proxy-Authorization header, also as a JSON or ini key: its value up
    // to a quote or the line's end; the scheme word in front of it is kept.
    QRegularExpression authorization{
        QStringLiteral(R"re((?i)\b(?:proxy-)?authorization["']?[ \t]*[:=][ \t]*["']?)re"
                       R"re((?<value>[^"'\r\n]*))re")};
    // key=value, key: value, "key": "value" and URL query items: what follows a key, which
    // code finds (a run of [A-Za-z0-9_.-] holding a credential word) and checks; \G rather
    // than an anchoring option, which would keep the match from the JIT. The value is
    // a quoted text or a run up to a space or a character that ends query items, lists and
    // markup; in both a backslash takes the next character with it, so that masking never
    // leaves an escaped quote bare and changes what a later masking takes as quoted.
    QRegularExpression keyValue{
        QStringLiteral(R"re(\G["']?[ \t]*[:=][ \t]*)re"
                       R"re((?:"(?<dq>(?:[^"\\\r\n]|\\.)*)"|'(?<sq>[^'\r\n]*)')re"
                       R"re(|(?<bare>(?:[^\s"'\\]|\\[^\r])(?:[^\s&,;"'<>(){}\\]|\\[^\r])*)))re")};
    // scheme://user:password@host: the password, without quotes or backslashes, whose masking
    // would change what is quoted.
    QRegularExpression urlPassword{
        QStringLiteral(R"re([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@:]*:(?<value>[^\s/?#@"'\\]*)@)re")};
    // The lines of a PEM private key between these two, or the text between them on one
    // line (a key inside a JSON string).
    QRegularExpression keyBegin{QStringLiteral(R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)re")};
    QRegularExpression keyEnd{QStringLiteral(R"re(-----END [A-Z0-9 ]*PRIVATE KEY-----)re")};

    TPatterns()
    {
        for (QRegularExpression* pattern :
             {&authorization, &keyValue, &urlPassword, &keyBegin, &keyEnd})
            pattern->optimize();
    }
};

const TPatterns& patterns()
{
    static const TPatterns compiled;
    return compiled;
}

bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-';
}

bool isLowerOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isCredentialKey(QStringView key)
{
    for (const char* word : credentialWords) {
        const QLatin1String suffix(word);
        if (!key.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const qsizetype start = key.size() - suffix.size();
        if (start == 0)
            return true;
        const QChar before = key.at(start - 1);
        if (before == QLatin1Char('_') || before == QLatin1Char('-') || before == QLatin1Char('.'))
            return true;
        if (key.at(start).isUpper() && isLowerOrDigit(before))
            return true;
    }
    return false;
}

// A span of the line to replace by the marker.
struct TSpan
{
    qsizetype start;
    qsizetype end;
};

// Markers of an earlier masking, one after the other, with nothing else.
bool onlyMarkers(QStringView value)
{
    const QLatin1String marker(CCredentialMasker::marker.constData());
    if (value.isEmpty() || value.size() % marker.size() != 0)
        return false;
    for (qsizetype at = 0; at < value.size(); at += marker.size())
        if (value.mid(at, marker.size()) != marker)
            return false;
    return true;
}

// Replaces the spans, which are sorted and apart, by the marker; spans holding nothing or
// only markers (masked text masked again) are left and not counted.
int replaceSpans(QString& line, const std::vector<TSpan>& spans)
{
    const QString marker = QString::fromLatin1(CCredentialMasker::marker);
    int replaced = 0;
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        const QStringView value = QStringView(line).mid(span->start, span->end - span->start);
        if (value.isEmpty() || onlyMarkers(value))
            continue;
        line.replace(span->start, span->end - span->start, marker);
        ++replaced;
    }
    return replaced;
}

bool overlapsMarker(const QString& text, qsizetype at, qsizetype length)
{
    const QLatin1String marker(CCredentialMasker::marker.constData());
    const qsizetype found = text.indexOf(marker, std::max<qsizetype>(0, at - marker.size() + 1));
    return found >= 0 && found < at + length;
}

} // namespace

const QByteArray CCredentialMasker::marker = QByteArrayLiteral("[masked]");

CCredentialMasker::CCredentialMasker(const QByteArray& proxyPassword)
{
    patterns();
    wordTable();
    if (proxyPassword.size() >= minimumPasswordLength)
        literals = {proxyPassword, proxyPassword.toBase64()};
}

QString CCredentialMasker::kindName(TKind kind)
{
    switch (kind) {
    case TKind::Authorization:
        return QStringLiteral("authorization header");
    case TKind::CredentialKey:
        return QStringLiteral("credential key");
    case TKind::UrlPassword:
        return QStringLiteral("password in an address");
    case TKind::PrivateKey:
        return QStringLiteral("private key");
    case TKind::ProxyPassword:
        return QStringLiteral("proxy password");
    }
    return QString();
}

const char* CCredentialMasker::nextCandidate(const char* from, const char* end)
{
    const TWordTable& table = wordTable();
    const char* candidate = end;
    // Every key word is three bytes or longer, so it holds its first or its second pair at an
    // even distance from from: only every other pair is looked up.
    for (const char* at = from; at + 1 < end; at += 2) {
        const quint8 hint = table.inner[table.pair(at)];
        if (hint == 0)
            continue;
        if ((hint & startsBefore) && at > from && table.wordAt(at - 1, end) != 0) {
            candidate = at - 1;
            break;
        }
        if ((hint & startsHere) && table.wordAt(at, end) != 0) {
            candidate = at;
            break;
        }
    }
    for (const QByteArray& literal : literals)
        if (const char* found = find(from, candidate, literal))
            candidate = found;
    return candidate;
}

quint8 CCredentialMasker::wordsIn(const char* begin, const char* end, bool& holdsLiteral) const
{
    const TWordTable& table = wordTable();
    quint8 words = 0;
    for (const char* at = begin; at + 1 < end; ++at)
        if (table.pairs[table.pair(at)] != 0)
            words |= table.wordAt(at, end);
    holdsLiteral = false;
    for (const QByteArray& literal : literals)
        holdsLiteral = holdsLiteral || find(begin, end, literal) != nullptr;
    return words;
}

QByteArray CCredentialMasker::mask(const QByteArray& text)
{
    QByteArray out;
    return mask(text, out) ? out : text;
}

bool CCredentialMasker::mask(const QByteArray& text, QByteArray& out)
{
    const char* const data = text.constData();
    const char* const end = data + text.size();
    // Lines before at are counted in line; at is always where a line starts.
    const char* at = data;
    const char* copied = data;
    bool changed = false;
    // Line by line with memchr: every byte of every file passes here, and a byte-wise count
    // cost more than finding the key words.
    auto countLines = [this](const char* from, const char* to) {
        while (const void* newline = std::memchr(from, '\n', static_cast<size_t>(to - from))) {
            ++line;
            from = static_cast<const char*>(newline) + 1;
        }
    };
    while (at < end) {
        const char* lineStart = at;
        if (!inPrivateKey) {
            const char* candidate = nextCandidate(at, end);
            if (candidate == end)
                break;
            const void* before = memrchr(at, '\n', static_cast<size_t>(candidate - at));
            lineStart = before ? static_cast<const char*>(before) + 1 : at;
            countLines(at, lineStart);
        }
        const void* newline = std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart));
        const char* lineEnd = newline ? static_cast<const char*>(newline) : end;
        ++line;
        const QByteArray original = QByteArray::fromRawData(lineStart, lineEnd - lineStart);
        const QByteArray masked = maskUntilStable(original);
        if (masked != original) {
            if (!changed) {
                // Room for the markers too, so that the copy is seldom moved as it grows.
                out.truncate(0);
                out.reserve(text.size() + text.size() / 8);
                changed = true;
            }
            out.append(copied, lineStart - copied);
            out.append(masked);
            copied = lineEnd;
        }
        at = newline ? lineEnd + 1 : end;
    }
    countLines(at, end);
    // The file's last line without its line end.
    if (at < end && end[-1] != '\n')
        ++line;
    if (changed)
        out.append(copied, end - copied);
    return changed;
}

// One pass of the rules can leave text that another pass would mask (a marker that completes
// a key word, an END line that a masked value no longer hides). Rather than chase each such
// case rule by rule, a line that changed is masked again until it stops changing, so masking
// masked text changes nothing by construction: the state after the line is the one the last,
// unchanging pass left, which is what masking the result again starts from. Every value a
// changing pass masked is counted. A line still changing after a few passes becomes one
// marker, which no rule changes in either state.
QByteArray CCredentialMasker::maskUntilStable(const QByteArray& original)
{
    const bool keyBefore = inPrivateKey;
    const qsizetype foundBefore = found.size();
    QByteArray current = original;
    for (int pass = 0; pass < maximumPasses; ++pass) {
        inPrivateKey = keyBefore;
        bool holdsLiteral = false;
        const quint8 words =
            wordsIn(current.constData(), current.constData() + current.size(), holdsLiteral);
        QByteArray masked = maskLine(current, words, holdsLiteral);
        if (masked == current)
            return current;
        current = std::move(masked);
    }
    inPrivateKey = keyBefore;
    const TKind kind = found.at(foundBefore).kind;
    found.resize(foundBefore);
    found.append({line, kind});
    return original.endsWith('\r') ? marker + '\r' : marker;
}

QByteArray CCredentialMasker::maskLine(const QByteArray& bytes, quint8 words, bool holdsLiteral)
{
    const TPatterns& all = patterns();
    QString text = QString::fromLatin1(bytes);
    const qsizetype content = text.endsWith(QLatin1Char('\r')) ? text.size() - 1 : text.size();
    auto count = [this](TKind kind, int times) {
        for (int i = 0; i < times; ++i)
            found.append({line, kind});
    };

    // A private-key block opened on an earlier line: everything up to its end is masked.
    if (inPrivateKey) {
        const QRegularExpressionMatch end = all.keyEnd.match(text);
        const qsizetype stop = end.hasMatch() ? end.capturedStart() : content;
        count(TKind::PrivateKey, replaceSpans(text, {{0, stop}}));
        inPrivateKey = !end.hasMatch();
        if (inPrivateKey)
            return text.toLatin1();
    }
    std::vector<TSpan> spans;
    for (qsizetype from = 0; words & Begin;) {
        const QRegularExpressionMatch begin = all.keyBegin.match(text, from);
        if (!begin.hasMatch())
            break;
        const QRegularExpressionMatch end = all.keyEnd.match(text, begin.capturedEnd());
        const qsizetype textEnd = text.endsWith(QLatin1Char('\r')) ? text.size() - 1 : text.size();
        spans.push_back({begin.capturedEnd(), end.hasMatch() ? end.capturedStart() : textEnd});
        if (!end.hasMatch()) {
            inPrivateKey = true;
            break;
        }
        from = end.capturedEnd();
    }
    count(TKind::PrivateKey, replaceSpans(text, spans));

    // The proxy password goes before the keyed rules: masked, it can leave a key behind it
    // ("masktoken" holding the password "mask" becomes "[masked]token"), which the keyed
    // rules must see in the same pass as they will in any later one.
    if (holdsLiteral) {
        for (const QByteArray& literal : literals) {
            const QString value = QString::fromLatin1(literal);
            spans.clear();
            for (qsizetype at = text.indexOf(value); at >= 0;) {
                // Inside a marker a password such as "mask" is only the marker.
                if (overlapsMarker(text, at, value.size())) {
                    at = text.indexOf(value, at + 1);
                    continue;
                }
                spans.push_back({at, at + value.size()});
                at = text.indexOf(value, at + value.size());
            }
            count(TKind::ProxyPassword, replaceSpans(text, spans));
        }
    }

    spans.clear();
    if (words & Auth) {
        for (QRegularExpressionMatchIterator it = all.authorization.globalMatch(text);
             it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QStringView value = match.capturedView(u"value");
            qsizetype start = match.capturedStart(u"value");
            qsizetype end = start + value.size();
            while (end > start && text.at(end - 1).isSpace())
                --end;
            // "Bearer <token>": the scheme word says what kind of credential it was, and stays.
            const qsizetype space = value.indexOf(QLatin1Char(' '));
            if (space > 0 && space < end - start)
                start += space + 1;
            while (start < end && text.at(start).isSpace())
                ++start;
            spans.push_back({start, end});
        }
    }
    count(TKind::Authorization, replaceSpans(text, spans));

    spans.clear();
    if (words & keyValueWords) {
        // Only keys holding a credential word are looked at: every timestamp and log prefix
        // holds "key: value" pairs. Keys are searched from where the last value masked ends.
        const QByteArray latin = text.toLatin1();
        const char* const begin = latin.constData();
        const char* const end = begin + latin.size();
        const TWordTable& table = wordTable();
        qsizetype from = 0;
        for (const char* at = begin; at + 1 < end; ++at) {
            if (at - begin < from || (table.wordAt(at, end) & keyValueWords) == 0)
                continue;
            const char* keyBegin = at;
            while (keyBegin - begin > from && isKeyCharacter(keyBegin[-1]))
                --keyBegin;
            const char* keyEnd = at;
            while (keyEnd < end && isKeyCharacter(*keyEnd))
                ++keyEnd;
            from = keyEnd - begin;
            at = keyEnd - 1;
            if (!isCredentialKey(QStringView(text).mid(keyBegin - begin, keyEnd - keyBegin)))
                continue;
            const QRegularExpressionMatch match = all.keyValue.match(text, from);
            if (!match.hasMatch())
                continue;
            for (const char16_t* group : {u"dq", u"sq", u"bare"})
                if (match.capturedStart(QStringView(group)) >= 0) {
                    spans.push_back({match.capturedStart(QStringView(group)),
                                     match.capturedEnd(QStringView(group))});
                    break;
                }
            from = match.capturedEnd();
            at = begin + from - 1;
        }
    }
    count(TKind::CredentialKey, replaceSpans(text, spans));

    spans.clear();
    if (words & Scheme) {
        for (QRegularExpressionMatchIterator it = all.urlPassword.globalMatch(text);
             it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            spans.push_back({match.capturedStart(u"value"), match.capturedEnd(u"value")});
        }
    }
    count(TKind::UrlPassword, replaceSpans(text, spans));

    return text.toLatin1();
}
