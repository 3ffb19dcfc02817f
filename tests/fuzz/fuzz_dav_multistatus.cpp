// A server's multistatus answer on any bytes: read without a crash, and every href
// reduced to a path under the server's root.

#include "carddav/dav_xml.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char *>(data), qsizetype(size));
    const kinroll::carddav::Multistatus read = kinroll::carddav::parseMultistatus(xml, QStringLiteral("/book/"));
    for (const kinroll::carddav::DavEntry &entry : read.entries) {
        if (!entry.href.isEmpty() && !entry.href.startsWith(QLatin1Char('/')))
            kinroll::fuzz::fail("an href reads as a path", entry.href);
    }
    kinroll::carddav::namesPrecondition(xml, QStringLiteral("valid-sync-token"));
    return 0;
}
