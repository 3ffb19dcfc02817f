#pragma once

// The one place that decides where the register lives and which engine holds it.
// The windows and kinroll-tool open every register through it.

#include "data/settings.h"
#include "data/store/address_store.h"

#include <QString>

#include <functional>

namespace kinroll {

// Where a register lives: a file, or a server with its settings.
struct RegisterLocation
{
    enum class Kind { File, Server };
    Kind kind = Kind::File;
    QString file;                    // for a file: its path
    ServerSettings server;           // for a server
    DatabaseCredentials credentials; // the server's role and password
    // Set when the settings cannot be used (an unknown engine, a password others may
    // read): a sentence, fit to show; opening then fails with it.
    QString refusal;
    // A reading: the file is opened read only, and nothing is created, upgraded or
    // marked in it.
    bool readOnly = false;

    static RegisterLocation ofFile(const QString &path);
    bool onServer() const { return kind == Kind::Server; }
};

// Where the settings put the register: the server they name, else the file `path`.
RegisterLocation configuredRegister(const StoreSettings &settings, const QString &path = databasePath());

// A register named on a command line: "sqlite:PATH" or "postgresql" (the server of the
// settings). False, with the reason in `error`, for any other name.
bool namedRegister(const QString &name, const StoreSettings &settings, RegisterLocation *location,
                   QString *error);

// How messages name a register before it is open (the store names itself once open).
QString registerName(const RegisterLocation &location);

// Opens (or creates) the register. On failure: a sentence naming the register and
// the reason, fit to show.
OpenedStore openRegister(const RegisterLocation &location);

// Opens the register at `path`, or the server's when the settings name one: what the
// record form's handles open.
OpenedStore openStore(const QString &path);

// "The database file ... cannot be read: reason." for a read that failed on `path`.
QString readFailureMessage(const QString &path, const QString &reason);

// Tests hand the windows and the tool stores of their own (for instance ones that fail
// on a chosen call). An empty opener restores the real one.
using StoreOpener = std::function<OpenedStore(const RegisterLocation &location)>;
void setStoreOpenerForTesting(StoreOpener opener);

} // namespace kinroll
