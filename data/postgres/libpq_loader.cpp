#include "data/postgres/libpq_loader.h"

#include <dlfcn.h>

namespace kinroll::libpq {

namespace {

template <typename F> void resolve(void *library, const char *name, F *slot, QString *missing)
{
    *slot = reinterpret_cast<F>(dlsym(library, name));
    if (!*slot && missing->isEmpty())
        *missing = QString::fromLatin1(name);
}

struct Loaded
{
    Api api{};
    QString error;
};

// Once per process, whichever thread asks first; kept loaded for the rest of the run.
Loaded loadOnce()
{
    Loaded loaded;
    // Never closed: no Qt object holds it, so nothing tears it down at exit while a
    // connection may still need it.
    void *library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error = QStringLiteral("libpq cannot be loaded (%1)").arg(QString::fromLocal8Bit(dlerror()));
        return loaded;
    }
    QString missing;
    Api &api = loaded.api;
#define KINROLL_LIBPQ_RESOLVE(name) resolve(library, #name, &api.name, &missing);
    KINROLL_LIBPQ_FUNCTIONS(KINROLL_LIBPQ_RESOLVE)
#undef KINROLL_LIBPQ_RESOLVE
    if (!missing.isEmpty())
        loaded.error = QStringLiteral("libpq has no function %1").arg(missing);
    return loaded;
}

const Loaded &loaded()
{
    static const Loaded once = loadOnce();
    return once;
}

} // namespace

bool load(QString *error)
{
    const Loaded &l = loaded();
    if (!l.error.isEmpty())
        *error = l.error;
    return l.error.isEmpty();
}

const Api &api()
{
    return loaded().api;
}

} // namespace kinroll::libpq
