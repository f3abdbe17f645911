#pragma once
// The connection the window holds (ADOConnection1): settings, a connection string that names a
// folder of Paradox tables, and while connected one engine connection over that folder.
//
// Connecting needs the provider "Microsoft.Jet.OLEDB.4.0", named by the Provider setting or by
// a Provider item of the connection string (the string wins), a Data Source naming an existing
// folder and Extended Properties naming a Paradox driver ("Paradox 5.x;"; 3.x to 7.x are read).
// While connected, ConnectionString reads back in the form the open connection reports:
//   Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/path;Extended Properties="Paradox 5.x;"
// followed by any further items that were given, in their order.
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/connection.h"

namespace pdx::db {

// What is opened through a connection: told when the connection closes and when it goes away.
class ConnectionClient {
public:
    virtual void connectionClosing() = 0;
    virtual void connectionDestroyed() = 0;

protected:
    ~ConnectionClient() = default;
};

enum class ConnectMode {
    cmUnknown,
    cmRead,
    cmWrite,
    cmReadWrite,
    cmShareDenyRead,
    cmShareDenyWrite,
    cmShareExclusive,
    cmShareDenyNone,
};

inline constexpr const char* kJetProvider = "Microsoft.Jet.OLEDB.4.0";

class DbConnection {
public:
    DbConnection() = default;
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Kept for the window's settings; the engine has no use for them.
    ConnectMode mode() const { return mode_; }
    void setMode(ConnectMode mode) { mode_ = mode; }
    bool keepConnection() const { return keepConnection_; }
    void setKeepConnection(bool keep) { keepConnection_ = keep; }
    bool loginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool prompt) { loginPrompt_ = prompt; }

    // Changing either while connected disconnects first: the open results belong to the old
    // database.
    const std::string& provider() const { return provider_; }
    void setProvider(const std::string& provider);
    std::string connectionString() const;
    void setConnectionString(const std::string& text);

    bool connected() const { return engine_ != nullptr; }
    // Connecting throws DbError or the engine's error and leaves it disconnected.
    // Disconnecting closes every data set opened through this connection.
    void setConnected(bool connected);
    void open() { setConnected(true); }
    void close() { setConnected(false); }

    // The folder's tables in catalogue order; connects when needed and stays connected.
    // A Paradox folder has no system tables, so `systemTables` adds none.
    void getTableNames(std::vector<std::string>& list, bool systemTables = false);

    // The engine connection, connecting when needed.
    pdx::sql::Connection& engine();
    // The context the engine connections are made with from the next connect on (context.h);
    // none: the default one.
    void setEngineContext(std::shared_ptr<const pdx::EngineContext> context) { context_ = std::move(context); }
    const std::shared_ptr<const pdx::EngineContext>& engineContext() const { return context_; }

    // Clients that run through this connection and must close with it.
    void attach(ConnectionClient* client);
    void detach(ConnectionClient* client);

private:
    void connect();
    void disconnect();

    ConnectMode mode_ = ConnectMode::cmUnknown;
    bool keepConnection_ = true;
    bool loginPrompt_ = true;
    std::string provider_;
    std::string connectionString_;
    std::string reported_;  // the string the open connection reports
    std::shared_ptr<const pdx::EngineContext> context_;
    std::unique_ptr<pdx::sql::Connection> engine_;
    std::vector<ConnectionClient*> clients_;
};

}  // namespace pdx::db
