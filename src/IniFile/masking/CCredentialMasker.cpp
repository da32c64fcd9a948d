#include "IniFile/masking/CCredentialMasker.h"

#include "IniFile/masking/CKeyStartFilter.h"

#include <QRegularExpression>
#include <QStringView>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Where a credential can start, lower-cased: every pattern below needs one of these words, and
// the rules a line goes through are those of the words it holds. Words that share their first
// two bytes follow each other, so a table of byte pairs finds the few words to compare at each
// place.
enum TWord : quint16
{
    Pass = 1,
    Pwd = 2,
    Secret = 4,
    Token = 8,
    Key = 16,
    Auth = 32,
    Scheme = 64,
    Begin = 128,
    Cookie = 256,
    Shape = 512,
    Mysql = 1024,
    Sshpass = 2048,
    Curl = 4096,
    Identified = 8192,
};
constexpr quint16 keyValueWords = Pass | Pwd | Secret | Token | Key;
struct TKeyWord
{
    const char* text;
    size_t length;
    quint16 word;
};
const TKeyWord keyWords[] = {{"pass", 4, Pass},
                             {"pwd", 3, Pwd},
                             {"secret", 6, Secret},
                             {"token", 5, Token},
                             {"key", 3, Key},
                             {"auth", 4, Auth},
                             {"://", 3, Scheme},
                             {"-----begin", 10, Begin},
                             {"cookie", 6, Cookie},
                             {"eyj", 3, Shape},
                             {"xox", 3, Shape},
                             {"ghp_", 4, Shape},
                             {"gho_", 4, Shape},
                             {"ghu_", 4, Shape},
                             {"ghs_", 4, Shape},
                             {"ghr_", 4, Shape},
                             {"github_pat_", 11, Shape},
                             {"aiza", 4, Shape},
                             {"sk_live_", 8, Shape},
                             {"sk_test_", 8, Shape},
                             {"rk_live_", 8, Shape},
                             {"glpat-", 6, Shape},
                             {"ya29.", 5, Shape},
                             {"mysql", 5, Mysql},
                             {"sshpass", 7, Sshpass},
                             {"curl", 4, Curl},
                             {"identified", 10, Identified}};

struct TWordTable
{
    unsigned char lower[256];
    // Index + 1 into keyWords of the first word starting with the lower-cased pair a, b at
    // a << 8 | b.
    quint8 pairs[65536] = {};

    TWordTable()
    {
        for (int c = 0; c < 256; ++c)
            lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (size_t i = std::size(keyWords); i-- > 0;) {
            pairs[pair(keyWords[i].text)] = static_cast<quint8>(i + 1);
        }
    }
    unsigned pair(const char* at) const
    {
        return lower[static_cast<unsigned char>(at[0])] << 8 |
               lower[static_cast<unsigned char>(at[1])];
    }
    // The key word starting at at, or 0.
    quint16 wordAt(const char* at, const char* end) const
    {
        const unsigned first = pair(at);
        const quint8 index = pairs[first];
        if (index == 0)
            return 0;
        for (size_t i = index - 1; i < std::size(keyWords) && pair(keyWords[i].text) == first; ++i)
            if (matches(keyWords[i], at, end))
                return keyWords[i].word;
        return 0;
    }
    bool matches(const TKeyWord& word, const char* at, const char* end) const
    {
        if (static_cast<size_t>(end - at) < word.length)
            return false;
        for (size_t i = 2; i < word.length; ++i)
            if (lower[static_cast<unsigned char>(at[i])] !=
                static_cast<unsigned char>(word.text[i]))
                return false;
        return true;
    }
};

const TWordTable& wordTable()
{
    static const TWordTable table;
    return table;
}

// What the masker looks for at every place of a text: the key words, and the proxy password
// in the masker's own filter.
QList<QByteArray> keyWordTexts()
{
    QList<QByteArray> words;
    for (const TKeyWord& word : keyWords)
        words.append(QByteArray::fromRawData(word.text, qsizetype(word.length)));
    return words;
}

const std::shared_ptr<const CKeyStartFilter>& keyWordStarts()
{
    static const auto starts = std::make_shared<const CKeyStartFilter>(keyWordTexts());
    return starts;
}

// The words a key ends with that make it a credential key, lower-cased and without separators:
// the key's own separators are left out before comparing (db_password, X-Api-Key,
// AWS_SECRET_ACCESS_KEY). A long word may follow anything (PGPASSWORD, smtppassword); a short
// one only a separator, a change of case or nothing (MYSQL_PWD, oldPwd, but not bypass).
struct TCredentialWord
{
    const char* text;
    bool afterAnything;
};
const TCredentialWord credentialWords[] = {{"password", true},
                                           {"passwd", true},
                                           {"passphrase", true},
                                           {"secret", true},
                                           {"token", true},
                                           {"apikey", true},
                                           {"secretkey", true},
                                           {"secretaccesskey", true},
                                           {"privatekey", true},
                                           {"applicationkey", true},
                                           {"accountkey", true},
                                           {"sharedaccesskey", true},
                                           {"subscriptionkey", true},
                                           {"pwd", false},
                                           {"pass", false}};

// Values that say how a credential is set, not what it is ("savePassword = true").
const char* const settingWords[] = {
    "true",      "false",   "yes",     "no",      "null",     "none",    "nil",
    "undefined", "on",      "off",     "enabled", "disabled", "set",     "unset",
    "required",  "missing", "invalid", "expired", "changed",  "updated", "ok"};

// Parameters of an Authorization header's scheme that are no secret: Digest's and OAuth's
// bookkeeping and the signed header list of AWS.
const char* const openParameters[] = {"username",
                                      "realm",
                                      "nonce",
                                      "uri",
                                      "qop",
                                      "nc",
                                      "cnonce",
                                      "algorithm",
                                      "opaque",
                                      "userhash",
                                      "charset",
                                      "signedheaders",
                                      "oauth_consumer_key",
                                      "oauth_nonce",
                                      "oauth_timestamp",
                                      "oauth_version",
                                      "oauth_signature_method",
                                      "oauth_callback"};

// A quoted value, in which a backslash takes the next character with it, so that masking never
// leaves an escaped quote bare and changes what a later masking takes as quoted.
#define SY_QUOTED R"re("(?<dq>(?:[^"\\\r\n]|\\.)*)"|'(?<sq>[^'\r\n]*)')re"

struct TPatterns
{
    // Lines are matched as Latin-1, one character per byte, so offsets are byte offsets and
    // bytes that are not UTF-8 survive untouched.
    //
    // An Authorization or Proxy-Authorization header, also as a JSON or ini key or a pair of
    // quoted texts ("Authorization", "Bearer ..."): its value up to a quote or the line's end;
    // the scheme word in front of it is kept.
    QRegularExpression authorization{QStringLiteral(
        R"re((?i)\b(?:proxy-)?authorization(?:["']?[ \t]*[:=]|["'][ \t]*,)[ \t]*["']?)re"
        R"re((?<value>[^"'\r\n]*))re")};
    // One name=value parameter of a scheme (Digest, AWS4-HMAC-SHA256, OAuth, Token), from the
    // first or after the one before.
    QRegularExpression authParameter{
        QStringLiteral(R"re(\G[ \t]*,?[ \t]*(?<name>[A-Za-z_][\w-]*)=)re"
                       R"re((?:"(?<quoted>(?:[^"\\\r\n]|\\.)*)"|(?<plain>[^\s,"=][^\s,"]*)))re")};
    // Cookie: name=value; ... and Set-Cookie: name=value; attributes.
    QRegularExpression cookie{
        QStringLiteral(R"re((?i)(?<![\w-])(?<set>set-)?cookie["']?[ \t]*:[ \t]*["']?)re"
                       R"re((?<list>[^"'\r\n]*))re")};
    // key=value, key: value, "key": "value", key => value and URL query items: what follows a
    // key, which code finds (a run of [A-Za-z0-9_.-] holding a credential word) and checks; \G
    // rather than an anchoring option, which would keep the match from the JIT. The value is
    // a quoted text, also after a debugger's pointer (password=0x55d0 "value"), or a run up to
    // a space or a character that ends query items, lists and markup.
    QRegularExpression keyValue{
        QStringLiteral(R"re(\G["']?[ \t]*(?<sep>=>|[:=])[ \t]*(?:0x[0-9A-Fa-f]+[ \t]+(?="))?)re"
                       R"re((?:)re" SY_QUOTED
                       R"re(|(?<bare>(?:[^\s"'\\]|\\[^\r])(?:[^\s&,;"'<>(){}\\]|\\[^\r])*)))re")};
    // After a quoted key: the quoted value of a pair ("X-Api-Key", "v") or of a setting's
    // element (<add key="Password" value="v" />).
    QRegularExpression quotedAfterKey{QStringLiteral(
        R"re(\G["'](?:[ \t]*,[ \t]*|[ \t]+value[ \t]*=[ \t]*)(?:)re" SY_QUOTED R"re())re")};
    // <password>value</password>
    QRegularExpression element{QStringLiteral(R"re(\G>(?<value>[^<\r\n]*)</)re")};
    // A value after spaces: an option's (--password v), netrc's (password v) or SQL's
    // (PASSWORD 'v'); last when it ends the line.
    QRegularExpression spaced{QStringLiteral(R"re(\G[ \t]+(?:)re" SY_QUOTED
                                             R"re(|(?<bare>[^\s"'\\]+))(?<last>[ \t]*\r?$)?)re")};
    QRegularExpression netrcLogin{QStringLiteral(R"re((?:^|\s)login[ \t]+\S+[ \t]+$)re")};
    // Passwords of command lines: mysql -pvalue, sshpass -p value, curl -u user:value and
    // SQL's IDENTIFIED BY 'value'.
    QRegularExpression mysqlOption{QStringLiteral(R"re((?<=\s)-p(?<value>[^\s"'-][^\s"']*))re")};
    QRegularExpression sshpassOption{
        QStringLiteral(R"re(\bsshpass\b[^\r\n]*?[ \t]-p[ \t]*(?<value>[^\s"']+))re")};
    QRegularExpression curlUser{
        QStringLiteral(R"re((?:^|[ \t])(?:-u|--user)[ \t]+["']?[^\s:"']*:(?<value>[^\s"']+))re")};
    QRegularExpression identifiedBy{QStringLiteral(
        R"re((?i)\bidentified[ \t]+(?:with[ \t]+\S+[ \t]+)?by[ \t]+(?:)re" SY_QUOTED R"re())re")};
    // scheme://user:password@host: the password up to the last @ before the host, without
    // quotes or backslashes, whose masking would change what is quoted.
    QRegularExpression urlPassword{
        QStringLiteral(R"re([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#:"'\\]*:(?<value>[^\s/?#"'\\]*)@)re"
                       R"re((?=[^\s/?#@"'\\]*(?:[\s/?#"'\\]|$)))re")};
    // Query items of signed and redirected URLs: S3 and Cloud Storage signatures, Azure SAS,
    // an OAuth redirect's code.
    QRegularExpression signedQuery{
        QStringLiteral(R"re((?i)[?&;](?<name>x-amz-signature|x-amz-credential|x-goog-signature|)re"
                       R"re(x-goog-credential|sig|signature|code)=(?<value>[^\s&#"'<>]*))re")};
    QRegularExpression oauthRedirect{
        QStringLiteral(R"re((?i)[?&]state=|callback|redirect|oauth)re")};
    QRegularExpression slackWebhook{
        QStringLiteral(R"re(hooks\.slack\.com/services/(?<value>[A-Za-z0-9_/-]+))re")};
    // Tokens known by their shape alone: JWTs, Slack, GitHub, Google, Stripe, GitLab.
    QRegularExpression shape{QStringLiteral(
        R"re((?<![A-Za-z0-9_-])(?<value>eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})re"
        R"re(|xox[abposr]-[A-Za-z0-9-]{10,}|gh[pousr]_[A-Za-z0-9]{36,}|github_pat_\w{40,})re"
        R"re(|AIza[0-9A-Za-z_-]{35}|[sr]k_(?:live|test)_[0-9A-Za-z]{16,})re"
        R"re(|glpat-[0-9A-Za-z_-]{20,}|ya29\.[0-9A-Za-z_-]{20,}))re")};
    // The lines of a PEM private key between these two, or the text between them on one
    // line (a key inside a JSON string).
    QRegularExpression keyBegin{QStringLiteral(R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)re")};
    QRegularExpression keyEnd{QStringLiteral(R"re(-----END [A-Z0-9 ]*PRIVATE KEY-----)re")};

    TPatterns()
    {
        for (QRegularExpression* pattern :
             {&authorization, &authParameter, &cookie, &keyValue, &quotedAfterKey, &element,
              &spaced, &netrcLogin, &mysqlOption, &sshpassOption, &curlUser, &identifiedBy,
              &urlPassword, &signedQuery, &oauthRedirect, &slackWebhook, &shape, &keyBegin,
              &keyEnd})
            pattern->optimize();
    }
};
#undef SY_QUOTED

const TPatterns& patterns()
{
    static const TPatterns compiled;
    return compiled;
}

bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool isLowerOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isCredentialKey(QStringView key)
{
    QString flat;
    std::vector<qsizetype> origin;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (isSeparator(key.at(i)))
            continue;
        flat.append(key.at(i).toLower());
        origin.push_back(i);
    }
    // WebDAV's lock token names a lock, not a user.
    if (flat.endsWith(QLatin1String("locktoken")))
        return false;
    for (const TCredentialWord& word : credentialWords) {
        const QLatin1String text(word.text);
        if (!flat.endsWith(text))
            continue;
        if (word.afterAnything)
            return true;
        const qsizetype start = origin[size_t(flat.size() - text.size())];
        if (start == 0 || isSeparator(key.at(start - 1)))
            return true;
        if (key.at(start).isUpper() && isLowerOrDigit(key.at(start - 1)))
            return true;
    }
    return false;
}

bool isOpenParameter(QStringView name)
{
    for (const char* open : openParameters)
        if (name.compare(QLatin1String(open), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isLowerWord(QStringView value)
{
    for (QChar c : value)
        if (c < QLatin1Char('a') || c > QLatin1Char('z'))
            return false;
    return !value.isEmpty();
}

// Whether the value at start..end of text can be a secret: not a setting's word, a count or
// status code, a mask of stars, an address, a pointer or a placeholder for a value.
bool looksSecret(QStringView text, qsizetype start, qsizetype end)
{
    const QStringView value = text.mid(start, end - start);
    if (value.isEmpty())
        return false;
    for (const char* word : settingWords)
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return false;
    const auto all = [value](auto test) { return std::all_of(value.begin(), value.end(), test); };
    if (value.size() < 4 && all([](QChar c) { return c.isDigit(); }))
        return false;
    if (all([](QChar c) { return c == QLatin1Char('*'); }))
        return false;
    if (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    if (value.size() > 2 && value.startsWith(QLatin1String("0x")) &&
        std::all_of(value.begin() + 2, value.end(), [](QChar c) { return isxdigit(c.unicode()); }))
        return false;
    const QStringView from = text.mid(start);
    return !(from.startsWith(QLatin1String("${")) || from.startsWith(QLatin1String("%(")) ||
             from.startsWith(QLatin1String("{{")) || from.startsWith(QLatin1Char('<')) ||
             (from.size() > 1 && from.at(0) == QLatin1Char('$') &&
              (from.at(1).isLetter() || from.at(1) == QLatin1Char('_'))));
}

// A span of the line to replace by the marker.
struct TSpan
{
    qsizetype start;
    qsizetype end;
};

// The span a match captured in the first of groups that took part, or none.
std::optional<TSpan> captured(const QRegularExpressionMatch& match,
                              std::initializer_list<const char16_t*> groups)
{
    for (const char16_t* group : groups)
        if (match.capturedStart(QStringView(group)) >= 0)
            return TSpan{match.capturedStart(QStringView(group)),
                         match.capturedEnd(QStringView(group))};
    return std::nullopt;
}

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

// Replaces the spans by the marker, in their order and leaving out any that overlaps one before
// it; spans holding nothing or only markers (masked text masked again) are left and not counted.
// replaced is told of each span replaced, the last first.
template<typename TReplaced>
int replaceSpans(QString& line, std::vector<TSpan> spans, TReplaced replaced)
{
    std::stable_sort(spans.begin(), spans.end(),
                     [](const TSpan& a, const TSpan& b) { return a.start < b.start; });
    std::vector<TSpan> apart;
    for (const TSpan& span : spans)
        if (apart.empty() || span.start >= apart.back().end)
            apart.push_back(span);
    const QString marker = QString::fromLatin1(CCredentialMasker::marker);
    int count = 0;
    for (auto span = apart.rbegin(); span != apart.rend(); ++span) {
        const QStringView value = QStringView(line).mid(span->start, span->end - span->start);
        if (value.isEmpty() || onlyMarkers(value))
            continue;
        line.replace(span->start, span->end - span->start, marker);
        replaced(span->start, span->end);
        ++count;
    }
    return count;
}

bool overlapsMarker(const QString& text, qsizetype at, qsizetype length)
{
    const QLatin1String marker(CCredentialMasker::marker.constData());
    const qsizetype found = text.indexOf(marker, std::max<qsizetype>(0, at - marker.size() + 1));
    return found >= 0 && found < at + length;
}

bool isBase64(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
           c == QLatin1Char('/') || c == QLatin1Char('=');
}

// Whether text holds a run of at least length Base64 characters, as a key's body does.
bool holdsBase64Run(QStringView text, qsizetype length)
{
    qsizetype run = 0;
    for (QChar c : text) {
        run = isBase64(c) ? run + 1 : 0;
        if (run >= length)
            return true;
    }
    return false;
}

// The value that follows the key at keyStart..keyEnd of text, or none; end is where its match
// ends.
std::optional<TSpan> valueAfterKey(const QString& text, qsizetype keyStart, qsizetype keyEnd,
                                   qsizetype& end)
{
    const TPatterns& all = patterns();
    const QStringView line(text);
    const QStringView key = line.mid(keyStart, keyEnd - keyStart);
    const QChar before = keyStart > 0 ? text.at(keyStart - 1) : QLatin1Char(' ');
    const auto secret = [&](const std::optional<TSpan>& value, qsizetype matchEnd) {
        end = matchEnd;
        return value && looksSecret(line, value->start, value->end) ? value : std::nullopt;
    };
    if (const QRegularExpressionMatch match = all.keyValue.match(text, keyEnd); match.hasMatch()) {
        const std::optional<TSpan> value = captured(match, {u"dq", u"sq", u"bare"});
        const QStringView bare = match.capturedView(u"bare");
        const qsizetype after = match.capturedEnd();
        // "passwd: password updated": prose after a program's name, not a value.
        const bool prose = match.capturedView(u"sep") == QLatin1String(":") && isLowerWord(bare) &&
                           after + 1 < text.size() && text.at(after) == QLatin1Char(' ') &&
                           !text.at(after + 1).isSpace();
        // The working folder (PWD=/home/anna) and key files are paths.
        const bool path = (key.endsWith(QLatin1String("pwd"), Qt::CaseInsensitive) ||
                           key.endsWith(QLatin1String("key"), Qt::CaseInsensitive)) &&
                          (bare.startsWith(QLatin1Char('/')) || bare.startsWith(QLatin1Char('~')));
        return prose || path ? std::nullopt : secret(value, after);
    }
    if (before == QLatin1Char('<')) {
        const QRegularExpressionMatch match = all.element.match(text, keyEnd);
        if (match.hasMatch())
            return secret(captured(match, {u"value"}), match.capturedEnd());
    }
    if (before == QLatin1Char('"') || before == QLatin1Char('\'')) {
        const QRegularExpressionMatch match = all.quotedAfterKey.match(text, keyEnd);
        if (match.hasMatch())
            return secret(captured(match, {u"dq", u"sq"}), match.capturedEnd());
    }
    const QRegularExpressionMatch match = all.spaced.match(text, keyEnd);
    if (!match.hasMatch())
        return std::nullopt;
    const bool bare = match.capturedStart(u"bare") >= 0;
    const bool option = key.startsWith(QLatin1Char('-')) && before.isSpace() &&
                        !key.startsWith(QLatin1String("--no-")) &&
                        !key.startsWith(QLatin1String("--ask-")) &&
                        !(bare && match.capturedView(u"bare").startsWith(QLatin1Char('-')));
    const bool sql = key == QLatin1String("PASSWORD") && match.capturedStart(u"sq") >= 0;
    bool netrc = false;
    if (bare && (key == QLatin1String("password") || key == QLatin1String("passwd"))) {
        const QStringView head = line.left(keyStart);
        netrc = (head.trimmed().isEmpty() && match.capturedStart(u"last") >= 0) ||
                all.netrcLogin.match(head).hasMatch();
    }
    if (!option && !sql && !netrc)
        return std::nullopt;
    return secret(captured(match, {u"dq", u"sq", u"bare"}), match.capturedEnd(u"bare") >= 0
                                                                ? match.capturedEnd(u"bare")
                                                                : match.capturedEnd());
}

} // namespace

const QByteArray CCredentialMasker::marker = QByteArrayLiteral("[masked]");

// The stretches of a cut line that masking changed, so that a piece keeps the values it owns:
// for each, where it is in the line as it now reads and which bytes of the line it replaced.
// Later masking can swallow a stretch, whose bytes then join the one that swallowed it.
struct CCredentialMasker::TEdits
{
    struct TStretch
    {
        qsizetype at;
        qsizetype length;
        qsizetype start;
        qsizetype end;
    };
    // A value counted, by the first byte of the line it replaced.
    struct TCount
    {
        qsizetype start;
        TKind kind;
    };

    void replaced(qsizetype from, qsizetype to, TKind kind)
    {
        const qsizetype markerLength = marker.size();
        // The line's bytes lie this much further on than the text before from.
        qsizetype shift = 0;
        size_t first = 0;
        for (; first < stretches.size() && stretches[first].at + stretches[first].length <= from;
             ++first)
            shift += stretches[first].end - stretches[first].start - stretches[first].length;
        TStretch made = {from, 0, from + shift, 0};
        qsizetype until = to;
        size_t last = first;
        for (; last < stretches.size() && stretches[last].at < to; ++last) {
            const TStretch& swallowed = stretches[last];
            if (last == first && swallowed.at < from) {
                made.at = swallowed.at;
                made.start = swallowed.start;
            }
            if (swallowed.at + swallowed.length > to) {
                until = swallowed.at + swallowed.length;
                made.end = swallowed.end;
            }
            shift += swallowed.end - swallowed.start - swallowed.length;
        }
        if (until == to)
            made.end = to + shift;
        made.length = (from - made.at) + markerLength + (until - to);
        for (size_t i = last; i < stretches.size(); ++i)
            stretches[i].at += markerLength - (to - from);
        stretches.erase(stretches.begin() + qsizetype(first), stretches.begin() + qsizetype(last));
        stretches.insert(stretches.begin() + qsizetype(first), made);
        counts.push_back({made.start, kind});
    }

    // In line order, apart.
    std::vector<TStretch> stretches;
    std::vector<TCount> counts;
};

CCredentialMasker::CCredentialMasker(const QByteArray& proxyPassword)
{
    patterns();
    wordTable();
    starts = keyWordStarts();
    if (proxyPassword.size() < minimumPasswordLength)
        return;
    literals = {proxyPassword};
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(proxyPassword));
    if (encoded != proxyPassword)
        literals.append(encoded);
    plainLiterals = literals.size();
    // In "user:password" the password's Base64 depends on where it starts within a group of
    // three bytes: after the group it shares with the user name, it is one of these three.
    literals.append(proxyPassword.toBase64());
    for (int shift = 1; shift < 3; ++shift) {
        const QByteArray tail = (QByteArray(shift, '\0') + proxyPassword).toBase64().mid(4);
        if (tail.size() >= 8)
            literals.append(tail);
    }
    starts = std::make_shared<const CKeyStartFilter>(literals + keyWordTexts());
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
    case TKind::Token:
        return QStringLiteral("token");
    case TKind::Cookie:
        return QStringLiteral("cookie");
    }
    return QString();
}

bool CCredentialMasker::literalAt(const char* at, const char* end) const
{
    for (const QByteArray& literal : literals)
        if (end - at >= literal.size() &&
            std::memcmp(at, literal.constData(), size_t(literal.size())) == 0)
            return true;
    return false;
}

bool CCredentialMasker::startsHere(const char* at, const char* end) const
{
    return wordTable().wordAt(at, end) != 0 || literalAt(at, end);
}

const char* CCredentialMasker::nextCandidate(const char* from, const char* end) const
{
    for (const char* at = from; (at = starts->next(at, end)) != end; ++at)
        if (startsHere(at, end))
            return at;
    return end;
}

quint16 CCredentialMasker::wordsIn(const char* begin, const char* end, bool& holdsLiteral) const
{
    const TWordTable& table = wordTable();
    quint16 words = 0;
    holdsLiteral = false;
    for (const char* at = begin; (at = nextCandidate(at, end)) != end; ++at) {
        const quint16 word = table.wordAt(at, end);
        words |= word;
        // Where no word starts, a literal does.
        holdsLiteral = holdsLiteral || word == 0 || literalAt(at, end);
    }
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

void CCredentialMasker::maskPiece(const QByteArray& text, qsizetype& from, bool fixedFrom,
                                  qsizetype& to, QByteArray& out)
{
    out.truncate(0);
    const qsizetype firstEnd = from > 0 ? text.indexOf('\n', from) : -1;
    if (from > 0 && (firstEnd < 0 || firstEnd >= to)) {
        // One line, cut on both sides or at its start only.
        const bool keyBefore = inPrivateKey;
        const qsizetype lineEnd = firstEnd < 0 ? text.size() : firstEnd;
        maskCutLine(text.left(lineEnd), from, fixedFrom, to, out);
        if (to < text.size())
            inPrivateKey = keyBefore;
        return;
    }
    qsizetype at = from;
    if (from > 0) {
        qsizetype lineEnd = firstEnd;
        maskCutLine(text.left(firstEnd), from, fixedFrom, lineEnd, out);
        out += '\n';
        at = firstEnd + 1;
    }
    const qsizetype lastStart = to < text.size() ? text.lastIndexOf('\n', to - 1) + 1 : to;
    const QByteArray middle = QByteArray::fromRawData(text.constData() + at, lastStart - at);
    QByteArray masked;
    out += mask(middle, masked) ? masked : middle;
    if (to < text.size()) {
        const bool keyBefore = inPrivateKey;
        qsizetype lineStart = 0;
        qsizetype lineTo = to - lastStart;
        maskCutLine(text.mid(lastStart), lineStart, true, lineTo, out);
        to = lastStart + lineTo;
        inPrivateKey = keyBefore;
    }
}

void CCredentialMasker::maskCutLine(const QByteArray& text, qsizetype& from, bool fixedFrom,
                                    qsizetype& to, QByteArray& out)
{
    ++line;
    TEdits tracked;
    QByteArray masked = text;
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    if (inPrivateKey || nextCandidate(begin, end) != end) {
        const qsizetype foundBefore = found.size();
        edits = &tracked;
        masked = maskUntilStable(text);
        edits = nullptr;
        found.resize(foundBefore);
    }
    const auto& stretches = tracked.stretches;
    if (!fixedFrom) {
        for (const TEdits::TStretch& stretch : stretches)
            if (stretch.start < from && stretch.end > from)
                from = stretch.end;
    }
    for (const TEdits::TStretch& stretch : stretches)
        if (stretch.start < to && stretch.end > to)
            to = stretch.end;
    to = qMax(to, from);
    const auto owned = [&](const TEdits::TStretch& stretch) {
        return stretch.end > from && stretch.start < to;
    };
    qsizetype at = from;
    for (const TEdits::TStretch& stretch : stretches) {
        if (!owned(stretch))
            continue;
        if (stretch.start > at)
            out.append(begin + at, stretch.start - at);
        out.append(masked.constData() + stretch.at, stretch.length);
        at = stretch.end;
    }
    out.append(begin + at, to - at);
    for (const TEdits::TCount& value : tracked.counts) {
        const auto holder =
            std::find_if(stretches.begin(), stretches.end(), [&](const TEdits::TStretch& stretch) {
                return stretch.start <= value.start && value.start < stretch.end;
            });
        if (holder != stretches.end() && owned(*holder))
            found.append({line, value.kind});
    }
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
        const quint16 words =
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
    const bool carriageReturn = original.endsWith('\r');
    if (edits) {
        const qsizetype content = original.size() - (carriageReturn ? 1 : 0);
        edits->stretches = {{0, marker.size(), 0, content}};
        edits->counts = {{0, kind}};
    }
    return carriageReturn ? marker + '\r' : marker;
}

namespace {

// The secret parameters of a scheme's name=value list that starts at from; false when none
// starts there.
bool parameterSpans(const QString& text, qsizetype from, std::vector<TSpan>& spans)
{
    bool any = false;
    for (;;) {
        const QRegularExpressionMatch match = patterns().authParameter.match(text, from);
        if (!match.hasMatch())
            return any;
        any = true;
        const std::optional<TSpan> value = captured(match, {u"quoted", u"plain"});
        if (!isOpenParameter(match.capturedView(u"name")) && value &&
            looksSecret(text, value->start, value->end))
            spans.push_back(*value);
        from = match.capturedEnd();
    }
}

std::vector<TSpan> authorizationSpans(const QString& text)
{
    std::vector<TSpan> spans;
    for (QRegularExpressionMatchIterator it = patterns().authorization.globalMatch(text);
         it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        qsizetype start = match.capturedStart(u"value");
        qsizetype end = match.capturedEnd(u"value");
        while (end > start && text.at(end - 1).isSpace())
            --end;
        if (!looksSecret(text, start, end))
            continue;
        // "Bearer <token>": the scheme word says what kind of credential it was, and stays.
        const qsizetype space = QStringView(text).mid(start, end - start).indexOf(QLatin1Char(' '));
        if (space > 0) {
            start += space + 1;
            while (start < end && text.at(start).isSpace())
                ++start;
            if (parameterSpans(text, start, spans))
                continue;
        }
        if (looksSecret(text, start, end))
            spans.push_back({start, end});
    }
    return spans;
}

// The value of each name=value of a Cookie header, and of the first of a Set-Cookie header:
// the attributes after it are no secret.
std::vector<TSpan> cookieSpans(const QString& text)
{
    std::vector<TSpan> spans;
    for (QRegularExpressionMatchIterator it = patterns().cookie.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool set = match.capturedStart(u"set") >= 0;
        const qsizetype listEnd = match.capturedEnd(u"list");
        for (qsizetype at = match.capturedStart(u"list"); at < listEnd;) {
            qsizetype stop = text.indexOf(QLatin1Char(';'), at);
            stop = stop < 0 || stop > listEnd ? listEnd : stop;
            const qsizetype equals = text.indexOf(QLatin1Char('='), at);
            if (equals > at && equals < stop) {
                qsizetype start = equals + 1;
                qsizetype end = stop;
                while (start < end && text.at(start).isSpace())
                    ++start;
                while (end > start && text.at(end - 1).isSpace())
                    --end;
                if (looksSecret(text, start, end))
                    spans.push_back({start, end});
            }
            if (set)
                break;
            at = stop + 1;
        }
    }
    return spans;
}

// Only keys holding a credential word are looked at: every timestamp and log prefix holds
// "key: value" pairs. Keys are searched from where the last value masked ends; a key that is
// the end of a path (".../token: No such file") is none.
std::vector<TSpan> keyValueSpans(const QString& text)
{
    std::vector<TSpan> spans;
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
        if ((keyBegin > begin && keyBegin[-1] == '/') ||
            !isCredentialKey(QStringView(text).mid(keyBegin - begin, keyEnd - keyBegin)))
            continue;
        qsizetype matchEnd = from;
        if (const std::optional<TSpan> value =
                valueAfterKey(text, keyBegin - begin, keyEnd - begin, matchEnd)) {
            spans.push_back(*value);
            from = matchEnd;
            at = begin + from - 1;
        }
    }
    return spans;
}

void appendValues(const QRegularExpression& pattern, const QString& text, std::vector<TSpan>& spans,
                  std::initializer_list<const char16_t*> groups)
{
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();) {
        const std::optional<TSpan> value = captured(it.next(), groups);
        if (value && looksSecret(text, value->start, value->end))
            spans.push_back(*value);
    }
}

std::vector<TSpan> commandSpans(const QString& text, quint16 words)
{
    const TPatterns& all = patterns();
    std::vector<TSpan> spans;
    if (words & Mysql)
        appendValues(all.mysqlOption, text, spans, {u"value"});
    if (words & Sshpass)
        appendValues(all.sshpassOption, text, spans, {u"value"});
    if (words & Curl)
        appendValues(all.curlUser, text, spans, {u"value"});
    if (words & Identified)
        appendValues(all.identifiedBy, text, spans, {u"dq", u"sq"});
    return spans;
}

// Signatures of signed URLs, and the code of an OAuth redirect (not an error's code=404).
std::vector<TSpan> signedQuerySpans(const QString& text)
{
    const TPatterns& all = patterns();
    std::vector<TSpan> spans;
    const bool redirect = all.oauthRedirect.match(text).hasMatch();
    for (QRegularExpressionMatchIterator it = all.signedQuery.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!redirect &&
            match.capturedView(u"name").compare(QLatin1String("code"), Qt::CaseInsensitive) == 0)
            continue;
        const std::optional<TSpan> value = captured(match, {u"value"});
        if (value && looksSecret(text, value->start, value->end))
            spans.push_back(*value);
    }
    return spans;
}

std::vector<TSpan> spansOf(const QRegularExpression& pattern, const QString& text,
                           const char16_t* group)
{
    std::vector<TSpan> spans;
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        spans.push_back(
            {match.capturedStart(QStringView(group)), match.capturedEnd(QStringView(group))});
    }
    return spans;
}

qsizetype contentEnd(const QString& text)
{
    return text.endsWith(QLatin1Char('\r')) ? text.size() - 1 : text.size();
}

} // namespace

template<typename TSpans>
void CCredentialMasker::replace(QString& text, TSpans spans, TKind kind)
{
    const int times =
        replaceSpans(text, std::move(spans), [this, kind](qsizetype from, qsizetype to) {
            if (edits)
                edits->replaced(from, to, kind);
        });
    for (int i = 0; i < times; ++i)
        found.append({line, kind});
}

bool CCredentialMasker::maskInPrivateKey(QString& text, qsizetype content)
{
    const QRegularExpressionMatch end = patterns().keyEnd.match(text);
    if (end.hasMatch()) {
        replace(text, std::vector<TSpan>{{0, end.capturedStart()}}, TKind::PrivateKey);
        inPrivateKey = false;
        return false;
    }
    const QStringView body = QStringView(text).left(content).trimmed();
    // The markers of a masked line keep the block open, so that masking masked text again
    // goes the same way.
    if (body.isEmpty() || onlyMarkers(body) || body.startsWith(QLatin1String("Proc-Type:")) ||
        body.startsWith(QLatin1String("DEK-Info:")))
        return true;
    if (std::all_of(body.begin(), body.end(), isBase64)) {
        replace(text, std::vector<TSpan>{{0, content}}, TKind::PrivateKey);
        return true;
    }
    // A line that is no part of a key ends the block: a BEGIN line was only quoted.
    inPrivateKey = false;
    return false;
}

// The proxy password goes before the keyed rules: masked, it can leave a key behind it
// ("masktoken" holding the password "mask" becomes "[masked]token"), which the keyed rules must
// see in the same pass as they will in any later one.
void CCredentialMasker::maskLiterals(QString& text)
{
    for (qsizetype i = 0; i < literals.size(); ++i) {
        const QString value = QString::fromLatin1(literals.at(i));
        const bool base64 = i >= plainLiterals;
        std::vector<TSpan> spans;
        for (qsizetype at = text.indexOf(value); at >= 0;) {
            // Inside a marker a password such as "mask" is only the marker.
            if (overlapsMarker(text, at, value.size())) {
                at = text.indexOf(value, at + 1);
                continue;
            }
            qsizetype start = at;
            qsizetype end = at + value.size();
            while (base64 && start > 0 && isBase64(text.at(start - 1)))
                --start;
            while (base64 && end < text.size() && isBase64(text.at(end)))
                ++end;
            spans.push_back({start, end});
            at = text.indexOf(value, end);
        }
        replace(text, spans, TKind::ProxyPassword);
    }
}

QByteArray CCredentialMasker::maskLine(const QByteArray& bytes, quint16 words, bool holdsLiteral)
{
    const TPatterns& all = patterns();
    QString text = QString::fromLatin1(bytes);
    if (inPrivateKey && maskInPrivateKey(text, contentEnd(text)))
        return text.toLatin1();

    std::vector<TSpan> spans;
    for (qsizetype from = 0; words & Begin;) {
        const QRegularExpressionMatch begin = all.keyBegin.match(text, from);
        if (!begin.hasMatch())
            break;
        const QRegularExpressionMatch end = all.keyEnd.match(text, begin.capturedEnd());
        if (end.hasMatch()) {
            spans.push_back({begin.capturedEnd(), end.capturedStart()});
            from = end.capturedEnd();
            continue;
        }
        // A BEGIN line alone opens a block. Text after it is a key's body only when it looks
        // like one (a key in a JSON string cut at the line's end); else the line quotes it.
        const QStringView rest =
            QStringView(text).mid(begin.capturedEnd(), contentEnd(text) - begin.capturedEnd());
        if (rest.trimmed().isEmpty())
            inPrivateKey = true;
        else if (holdsBase64Run(rest, 16))
            spans.push_back({begin.capturedEnd(), contentEnd(text)});
        break;
    }
    replace(text, spans, TKind::PrivateKey);

    if (holdsLiteral)
        maskLiterals(text);
    if (words & Auth)
        replace(text, authorizationSpans(text), TKind::Authorization);
    if (words & Cookie)
        replace(text, cookieSpans(text), TKind::Cookie);
    if (words & keyValueWords)
        replace(text, keyValueSpans(text), TKind::CredentialKey);
    if (words & (Mysql | Sshpass | Curl | Identified))
        replace(text, commandSpans(text, words), TKind::CredentialKey);
    if (words & Scheme) {
        replace(text, spansOf(all.urlPassword, text, u"value"), TKind::UrlPassword);
        replace(text, signedQuerySpans(text), TKind::CredentialKey);
        replace(text, spansOf(all.slackWebhook, text, u"value"), TKind::Token);
    }
    if (words & Shape)
        replace(text, spansOf(all.shape, text, u"value"), TKind::Token);
    return text.toLatin1();
}
