#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Services/Alfresco/AlfrescoNode.h"
#include "Platform/Services/Alfresco/AlfrescoSession.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {
class AlfrescoClient;
}
class VFKAlfrescoService;

// The base of the Alfresco operations: gets a session first (the service's, or one connected from the stored OAuth
// data, refreshed, or from a sign-in in the browser, three rounds at most), finds the node a file object stands for,
// and runs the action again on a new session when the old one went stale. Each operation reports once.
class VFKAlfrescoOperation : public VFKServiceOperation
{
public:
    enum class Outcome { Succeeded, Failed, Stale };

    // Connect and refresh rounds, and stale sessions, an operation goes through before it gives up.
    static constexpr int kMaxRounds = 3;

    VFKAlfrescoOperation();
    ~VFKAlfrescoOperation() override;

    void main() override;
    std::shared_ptr<const platform::AlfrescoSession> session() const;
    // Signs in through the browser and waits; true when OAuth data came. A cancelled sign-in is a failure.
    bool promptForLogin();
    bool establishSession();
    // None on failure (kept in `lastError`) or for an empty identifier.
    std::optional<platform::AlfrescoNode> loadNodeForIdentifier(const QString &identifier);
    // The node the file object designates: its remote data object, else the identifier in its local name (or its
    // folder's, with `useParentFolder`).
    std::optional<platform::AlfrescoNode> alfrescoNode(bool useParentFolder = false);
    // A stale session is cleared and answers Stale, so that the action runs again once connected.
    Outcome processError(const platform::Error &error);
    bool loginDone() const { return m_loginDone.load(); }
    void setLoginDone(bool done) { m_loginDone = done; }

protected:
    virtual Outcome performAction() { return Outcome::Failed; }
    // Reports the outcome once; the listing reports its entries instead.
    virtual void reportOutcome(bool success) { reportCompletion(success); }
    // What a missing node makes of the action: the fetch's failure, or a plain one.
    Outcome nodeMissing();
    std::shared_ptr<VFKAlfrescoService> alfrescoService() const;
    // A client on this thread for the current session.
    platform::AlfrescoClient &client();
    // Turns this thread's event loop until `finished` holds or the transfer wait limit passes; false then.
    bool waitUntil(const std::function<bool()> &finished);
    // What one request of the client answered: its value, if it has one, and its error (null on success).
    template<typename Value> struct Answer
    {
        Value value;
        platform::Error error;
    };
    // Makes one request of the client and waits for its answer: `request` passes the client the callback it is
    // given. None when no answer came in time.
    template<typename Value = void, typename Request> std::optional<Answer<Value>> awaitAnswer(Request &&request);
    const platform::Error &lastError() const { return m_lastError; }
    void setLastError(const platform::Error &error) { m_lastError = error; }

private:
    std::unique_ptr<platform::AlfrescoClient> m_client;
    std::shared_ptr<const platform::AlfrescoSession> m_clientSession;
    std::atomic<bool> m_loginDone {false};
    platform::Error m_lastError;
};

template<> struct VFKAlfrescoOperation::Answer<void>
{
    platform::Error error;
};

template<typename Value, typename Request>
std::optional<VFKAlfrescoOperation::Answer<Value>> VFKAlfrescoOperation::awaitAnswer(Request &&request)
{
    std::optional<Answer<Value>> answer;
    if constexpr (std::is_void_v<Value>)
        std::forward<Request>(request)([&answer](const platform::Error &error) { answer = Answer<Value> {error}; });
    else
        std::forward<Request>(request)([&answer](Value value, const platform::Error &error) {
            answer = Answer<Value> {std::move(value), error};
        });
    if (!waitUntil([&answer] { return answer.has_value(); }))
        return std::nullopt;
    return answer;
}
