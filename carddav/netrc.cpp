/*
 * Finds the login and password for one host in a netrc file. netrcLogin picks the path, turns away
 * a file whose mode grants anything to group or others, and hands the bytes to parseNetrc, which
 * splits them into tokens, gathers these into entries and picks one entry. A missing file and a
 * host without an entry give the same empty result; a refused or unreadable file sets the error
 * text instead.
 */
#include "carddav/netrc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace kinroll::carddav {

namespace {

// Tokens split at white space; a double-quoted token may hold spaces and backslash escapes.
// A macro's body (after "macdef NAME", up to the next blank line) is no tokens at all.
std::vector<QByteArray> tokens(const QByteArray &text)
{
    std::vector<QByteArray> out;
    int i = 0;
    const int n = text.size();
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (i < n) {
        while (i < n && space(text.at(i)))
            ++i;
        if (i >= n)
            break;
        QByteArray token;
        if (text.at(i) == '"') {
            // A backslash takes the next character as it is, so "a\"b" is read as a"b.
            for (++i; i < n && text.at(i) != '"'; ++i) {
                if (text.at(i) == '\\' && i + 1 < n)
                    ++i;
                token += text.at(i);
            }
            // Without a closing quote the token has run to the end of the text; i then passes n,
            // which ends the outer loop.
            ++i;
        } else {
            while (i < n && !space(text.at(i)))
                token += text.at(i++);
        }
        // An empty quoted token is kept, so that password "" still has its value and the next
        // keyword is not taken for it.
        out.push_back(token);
        if (token == "macdef") {
            // The name, then the body up to a blank line.
            while (i < n && space(text.at(i)) && text.at(i) != '\n')
                ++i;
            QByteArray name;
            while (i < n && !space(text.at(i)))
                name += text.at(i++);
            // Pushed even when empty, because parseNetrc skips one token after macdef and would
            // otherwise swallow the next keyword.
            out.push_back(name);
            const int blank = text.indexOf("\n\n", i);
            i = blank < 0 ? n : blank + 2;
        }
    }
    return out;
}

} // namespace

NetrcLogin parseNetrc(const QByteArray &text, const QString &host)
{
    struct Entry
    {
        bool isDefault = false;
        QString machine;
        QString login, password;
    };
    std::vector<Entry> entries;
    const std::vector<QByteArray> t = tokens(text);
    for (size_t i = 0; i < t.size(); ++i) {
        const QByteArray &word = t[i];
        const bool hasValue = i + 1 < t.size();
        if (word == "machine" && hasValue) {
            entries.push_back({false, QString::fromUtf8(t[++i]), {}, {}});
        } else if (word == "default") {
            entries.push_back({true, {}, {}, {}});
        } else if ((word == "login" || word == "password") && hasValue) {
            // The value is taken before the check for an entry, so that a stray one reading
            // "machine" is not mistaken for a keyword.
            const QString value = QString::fromUtf8(t[++i]);
            if (entries.empty())
                continue;
            (word == "login" ? entries.back().login : entries.back().password) = value;
        } else if ((word == "account" || word == "macdef") && hasValue) {
            ++i;
        }
    }
    const Entry *found = nullptr;
    for (const Entry &e : entries) {
        if (!e.isDefault && e.machine.compare(host, Qt::CaseInsensitive) == 0) {
            found = &e;
            break;
        }
    }
    // A default entry counts only once no machine matched, wherever it stands in the file; the
    // first one wins.
    for (const Entry &e : entries) {
        if (!found && e.isDefault)
            found = &e;
    }
    NetrcLogin out;
    if (found) {
        out.login = found->login;
        out.password = found->password;
    }
    return out;
}

NetrcLogin netrcLogin(const QString &host, const QString &netrcPath)
{
    const QString path = netrcPath.isEmpty() ? QDir::home().filePath(QStringLiteral(".netrc")) : netrcPath;
    QFile file(path);
    if (!file.exists())
        return {};
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    NetrcLogin out;
    // One such bit is enough: mode 0640 is refused, 0600 passes.
    if (file.permissions() & others) {
        out.error = QStringLiteral("%1 may be read by other users, so its passwords are not used "
                                   "(chmod 600 %1 makes it the owner's alone)")
                        .arg(QDir::toNativeSeparators(path));
        return out;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        out.error =
            QStringLiteral("%1 cannot be read: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return out;
    }
    return parseNetrc(file.readAll(), host);
}

} // namespace kinroll::carddav
