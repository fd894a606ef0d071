/*
 * Keeps waiting writers in a list linked through the clients themselves, so queuing allocates
 * nothing. A service pass takes each client off the head before letting it write, which allows it
 * to queue again from inside that call. The queued flag and the links must change together,
 * because the flag alone decides whether an add or a removal does anything.
 */
#include "qx_vst/engine/queue/queued_users.h"

#include <algorithm>

#include "qx_vst/engine/queue/msg_que_output_stream.h"

namespace qx {

namespace {
// Headroom kept free beyond a waiting writer's payload.
constexpr int kAdmissionMargin = 108;
} // namespace

void QueuedUsers::AddWaitingClient(QueClient* client)
{
    if (!client || client->queued)
        return;
    client->queued = 1;
    client->next = nullptr;
    if (tail)
        tail->next = client;
    else
        head = client;
    tail = client;
}

void QueuedUsers::RemoveWaitingClient(QueClient* client)
{
    if (!client || !client->queued)
        return;
    QueClient* prev = nullptr;
    for (QueClient* c = head; c; prev = c, c = c->next)
    {
        if (c != client)
            continue;
        (prev ? prev->next : head) = c->next;
        if (tail == c)
            tail = prev;
        break;
    }
    client->next = nullptr;
    client->queued = 0;
}

void QueuedUsers::ClearWaitingClients()
{
    while (head)
    {
        QueClient* c = head;
        head = c->next;
        c->next = nullptr;
        c->queued = 0;
    }
    tail = nullptr;
}

bool QueuedUsers::ServiceClients(my_msg_que_output_stream& stream, int room, int largest)
{
    // The tail at entry bounds the pass, so a client that queues itself again cannot keep the loop
    // running.
    QueClient* const last = tail;
    const int64_t start = stream.bytesWritten();
    const int maxLength = std::max(0, largest - kAdmissionMargin);
    bool wrote = false;
    while (QueClient* c = head)
    {
        const int len = std::max(0, c->queryQueMessageLength(maxLength));
        const int64_t left = room - (stream.bytesWritten() - start);
        const bool fits = left >= (int64_t)len + kAdmissionMargin;
        // With largest at 1000, maxLength is 892. A client that still answers 950 would need 1058,
        // so it goes only once left reaches 1000.
        const bool neverFits = (int64_t)len + kAdmissionMargin > largest;
        if (!fits && !(neverFits && left >= largest))
            break;
        head = c->next;
        if (!head)
            tail = nullptr;
        c->next = nullptr;
        c->queued = 0;
        // The client may queue itself again from here; it then waits for the next pass.
        c->getQueMessage(stream, len);
        wrote = true;
        if (c == last)
            break;
    }
    return wrote;
}

} // namespace qx
