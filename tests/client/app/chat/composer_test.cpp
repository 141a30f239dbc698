/*
 * Drives the composer and the message commands around it against a test server, and checks the
 * request bodies, the composer's text, the edit and reply targets, the open layers and the status
 * line. A typical test seeds the history, types, submits, and then runs the event loop with
 * run_until until the outcome shows. Server events are handed straight to the view, so a test
 * decides when they arrive. Where the order of a reply matters, a fault that holds it is injected
 * before the submit, the test waits for the request, acts, and then releases the hold. Time limits
 * are tested by moving the fixture's clock by hand.
 */
#include "app/chat/chat_pane.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "client/app/chat/composer_fixture.h"

#include <functional>
#include <string>
#include <utility>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

class Composer : public ComposerFixture {};

// "@bob" goes out as <@42>, the member whose name matches exactly, and not as 43, who is "Bob".
// The composer is already empty right after Enter, before the test waits for the reply.
TEST_F(Composer, EnterPostsMentionTokensAndTheEchoLeavesOneRow) {
    type("hi @bob");
    ASSERT_TRUE(view->chat.autocomplete);  // Enter would take the completion; Escape closes it first
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Escape, KeyMods{}));
    press_enter();
    EXPECT_EQ(composer().value(), "");
    ASSERT_TRUE(run_until([&] { return history().messages.size() == 1; }));
    const auto posts = logged("POST", "/channels/10/messages");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"content":"hi <@42>"})");

    // The server announces the same message; it replaces the reply's copy in place.
    Json event = {{"t", "message_new"}, {"server_id", kServer}};
    // The event takes the message from the server's own model, so it has the id that the reply
    // carried. With a different id it would be a second message, and a second row would be right.
    server.with_model([&](vdrm_test::Model& m) { event["message"] = m.messages[kChannel].back(); });
    view->dispatch_server_event(event);
    ASSERT_EQ(history().messages.size(), 1u);
    EXPECT_EQ(history().messages[0].content, "hi <@42>");
}

// A sent message is applied once, by its id, whichever of the post's reply and the server's event
// comes first: one row, nothing unread, no failure, no text given back.
TEST_F(Composer, TheReplyAndTheEventOfASentMessageLeaveOneRowInEitherOrder) {
    const std::string path = std::string(kApi) + "/channels/10/messages";
    const Json stored = {{"id", 900},
                         {"channel_id", kChannel},
                         {"author", "100000000000000001"},
                         {"content", "once"},
                         {"created_at", 5}};
    // A fixed answer gives the reply and the event the same id, 900, in both passes, whatever the
    // server would have numbered the message.
    server.add_route("POST", path, [stored](const Request&) {
        return Response::json({{"message", stored}});
    });
    const Json event = {{"t", "message_new"}, {"server_id", kServer}, {"message", stored}};
    for (const bool event_first : {false, true}) {
        SCOPED_TRACE(event_first ? "event first" : "reply first");
        history().messages.clear();
        view->servers.unread.clear();
        // The hold keeps the answer back until release("reply"), so the event is sure to be
        // handled first. It is good for one request.
        if (event_first) server.inject_fault("POST", path, vdrm_test::Fault{.hold = "reply", .times = 1});
        type("once");
        submit_composer(*view);
        if (event_first) {
            // Two requests, because the log still has the post of the "reply first" pass. Waiting
            // for one would return at once, perhaps before this pass has posted.
            ASSERT_TRUE(server.wait_for_requests(path, 2, 10s));
            view->dispatch_server_event(event);
            server.release("reply");
        }
        // The checks below are mostly about things that must not happen, so they wait until the
        // send is fully settled. Checked earlier, a late failure or a second row would go unseen.
        ASSERT_TRUE(run_until([&] { return side_tasks_done() && view->chat.text_sends.empty(); }));
        if (!event_first) view->dispatch_server_event(event);
        ASSERT_EQ(history().messages.size(), 1u);
        EXPECT_EQ(history().messages[0].id, 900);
        EXPECT_EQ(history().messages[0].content, "once");
        EXPECT_EQ(view->servers.unread[kChannel], 0);
        EXPECT_FALSE(view->status.status_text);
        EXPECT_EQ(composer().value(), "");
    }
}

TEST_F(Composer, ReplyTargetIsTakenByOneSendOnly) {
    begin_reply(*view, 7, "bob");
    type("first");
    submit_composer(*view);
    // The submit itself takes the reply target, without waiting for the answer. Otherwise the
    // second text, sent right after, would go out as a reply to message 7 too.
    EXPECT_FALSE(view->chat.reply_to);
    type("second");
    submit_composer(*view);
    ASSERT_TRUE(run_until([&] { return logged("POST", "/channels/10/messages").size() == 2; }));
    std::vector<std::string> bodies;
    for (const auto& r : logged("POST", "/channels/10/messages")) bodies.push_back(r.body);
    // The two sends are under way together and may reach the server in either order. Sorted, the
    // body with "first" comes before the one with "second", so the comparison does not depend on
    // it.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies,
              (std::vector<std::string>{R"({"content":"first","reply_to":7})", R"({"content":"second"})"}));
}

TEST_F(Composer, RefusedTextsStayInTheComposer) {
    // A refused text must stay exactly as it was, blanks included. An empty status means that the
    // refusal is silent; of these cases only the length limit explains itself, at 4001 characters,
    // one over.
    struct Case {
        const char* name;
        std::string text;
        bool readonly;
        std::optional<std::string> status;
    } cases[] = {
        {"blank", " \n\t ", false, std::nullopt},
        {"too long", std::string(4001 * 2, 'x').substr(0, 4001), false,
         "Слишком длинно: 4001 из 4000 символов"},
        {"read-only channel", "hello", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->servers.servers[0].channels[0].readonly = c.readonly;
        // Cleared for each case, so that the message about the length cannot pass for the result
        // of the read-only case after it.
        view->status.status_text.reset();
        composer().set_value(c.text);
        submit_composer(*view);
        EXPECT_EQ(composer().value(), c.text);
        EXPECT_EQ(view->status.status_text, c.status);
    }
    view->servers.servers[0].channels[0].readonly = false;
    // Exactly 4000 Cyrillic letters (8000 bytes) go.
    std::string long_text;
    // Each letter takes two bytes in UTF-8. A limit counted in bytes would already refuse 2001 of
    // them (4002 bytes), so this shows that characters are counted.
    for (int i = 0; i < 4000; ++i) long_text += "ж";
    composer().set_value(long_text);
    submit_composer(*view);
    EXPECT_EQ(composer().value(), "");
    ASSERT_TRUE(run_until([&] { return logged("POST", "/channels/10/messages").size() == 1; }));
}

TEST_F(Composer, AFailedSendLeavesTheNewTypingAlone) {
    // The failure is held back, so it cannot come in before the new typing: a reply that is
    // already there when the send task first waits is taken inside the submit itself.
    server.inject_fault("POST", std::string(kApi) + "/channels/10/messages",
                        vdrm_test::Fault{.status = 500,
                                         .body = R"({"error":"boom"})",
                                         .delay = std::chrono::milliseconds(200),
                                         .times = 1});
    type("lost?");
    submit_composer(*view);
    type("typed meanwhile");
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_TRUE(view->status.status_text->starts_with("Не отправлено: ")) << *view->status.status_text;
    // The failed text "lost?" is not put back, since that would overwrite or mix with what the
    // user has typed since. The status line alone reports the failure.
    EXPECT_EQ(composer().value(), "typed meanwhile");
}

// A success reply that does not carry the message says nothing of it: the user must not take the
// text for sent.
TEST_F(Composer, AnUnreadableSuccessReplyGivesTheTextBack) {
    // Three ways to be unreadable with status 200: not JSON at all, JSON without a message, and a
    // message that is a string instead of an object. Each must end like a failed send, with no row
    // in the history.
    for (const char* body : {"<html>stored?</html>", R"({"ok":true})", R"({"message":"sent"})"}) {
        SCOPED_TRACE(body);
        server.inject_fault("POST", std::string(kApi) + "/channels/10/messages",
                            vdrm_test::Fault{.status = 200, .body = body, .times = 1});
        view->status.status_text.reset();
        type("was it sent?");
        submit_composer(*view);
        ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
        EXPECT_EQ(*view->status.status_text, "Не отправлено: Не удалось прочитать ответ сервера (200)");
        EXPECT_EQ(composer().value(), "was it sent?");
        EXPECT_TRUE(history().messages.empty());
        // type() appends, so without this the next pass would submit "was it sent?was it sent?".
        clear_composer(*view);
    }
}

// The server stored the message but its answer was lost: the own message that arrives settles the
// send, before or after its failure, so the text is neither shown as unsent nor posted again.
TEST_F(Composer, TheOwnMessageSettlesAFailedOrPendingSend) {
    const std::string path = std::string(kApi) + "/channels/10/messages";
    // The server handles the post and stores the message, but the client gets no answer. To the
    // client this looks like any other failed send, so the text comes back at first.
    server.inject_fault("POST", path, vdrm_test::Fault{.lose_answer = true, .times = 1});
    type("stored anyway");
    submit_composer(*view);
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_TRUE(view->status.status_text->starts_with("Не отправлено: ")) << *view->status.status_text;
    EXPECT_EQ(composer().value(), "stored anyway");
    Json event = {{"t", "message_new"}, {"server_id", kServer}};
    server.with_model([&](vdrm_test::Model& m) { event["message"] = m.messages[kChannel].back(); });
    // The event brings the user's own message with the text that was given back. That proves the
    // send worked, so the composer is emptied and the failure is taken off the status line.
    view->dispatch_server_event(event);
    EXPECT_EQ(composer().value(), "");
    EXPECT_FALSE(view->status.status_text);
    EXPECT_EQ(history().messages.size(), 1u);
    EXPECT_EQ(logged("POST", "/channels/10/messages").size(), 1u);

    // The message comes while the send still waits; its failure later changes nothing.
    server.inject_fault("POST", path, vdrm_test::Fault{.lose_answer = true, .hold = "late", .times = 1});
    type("second");
    submit_composer(*view);
    // The log already has the post of "stored anyway", so the second request is the one for
    // "second". From here on its answer is held, and the send is still pending when the event
    // arrives.
    ASSERT_TRUE(server.wait_for_requests(path, 2, 10s)) << vdrm_test::describe(server.requests());
    view->dispatch_server_event({{"t", "message_new"},
                                 {"server_id", kServer},
                                 {"message",
                                  {{"id", 777},
                                   {"channel_id", kChannel},
                                   {"author", "100000000000000001"},
                                   {"content", "second"},
                                   {"created_at", 2}}}});
    // Typed between the event and the failure. If the late failure still treated the send as open,
    // it would show a status or touch this text.
    type("typed meanwhile");
    server.release("late");
    // Nothing visible is expected from the failure, so there is no status to wait for. The end of
    // the side tasks is the sign that it has been handled.
    ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
    EXPECT_FALSE(view->status.status_text);
    EXPECT_EQ(composer().value(), "typed meanwhile");
    EXPECT_EQ(history().messages.size(), 2u);
}

TEST_F(Composer, EditSendsPatchOnlyWhenTheTextChanged) {
    std::vector<std::string> patches;
    auto* seen = &patches;
    // Answers with the id from the path and the content from the body, so the row in the history
    // changes to what was really sent. The bodies are kept to count the requests.
    server.add_route("PATCH", std::string(kApi) + "/messages/{id}", [seen](const Request& req) {
        seen->push_back(req.body);
        Json body = Json::parse(req.body);
        return Response::json({{"message",
                                {{"id", std::stoll(req.params.at("id"))},
                                 {"channel_id", kChannel},
                                 {"author", "100000000000000001"},
                                 {"content", body["content"]},
                                 {"created_at", 1}}}});
    });
    history().messages = {message(5, "100000000000000001", "ping <@42>"), message(6, "42", "theirs")};
    composer().set_value("draft");

    // Someone else's message cannot be edited.
    begin_edit_message(*view, kChannel, 6);
    EXPECT_FALSE(view->chat.edit_target);

    // The stored "ping <@42>" is shown as "ping @bob" for editing. On submit it is encoded again
    // and equals the stored content, so no request goes out, the edit closes and the draft
    // returns.
    begin_edit_message(*view, kChannel, 5);
    ASSERT_TRUE(view->chat.edit_target);
    EXPECT_EQ(composer().value(), "ping @bob");
    submit_composer(*view);  // unchanged once encoded again
    EXPECT_FALSE(view->chat.edit_target);
    EXPECT_EQ(composer().value(), "draft");

    begin_edit_message(*view, kChannel, 5);
    composer().set_value("pong @bob");
    submit_composer(*view);
    EXPECT_EQ(composer().value(), "draft");
    ASSERT_TRUE(run_until([&] { return history().messages[0].content == "pong <@42>"; }));
    // One request in total: this count, taken after the second edit, also shows that the unchanged
    // first edit sent nothing.
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0], R"({"content":"pong <@42>"})");

    // Emptied: no request, the delete confirmation for that one message.
    begin_edit_message(*view, kChannel, 5);
    composer().set_value("   ");
    submit_composer(*view);
    ASSERT_TRUE(find_layer<DeleteConfirmation>(view->layers));
    EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers)->ids, std::vector<std::int64_t>{5});
    EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers)->title, "Удалить сообщение?");
    EXPECT_EQ(patches.size(), 1u);
}

TEST_F(Composer, FailedEditStaysOpenWithTheTypedTextAndSaysWhy) {
    history().messages = {message(5, "100000000000000001", "ping"),
                          message(6, "100000000000000001", "other")};
    history(kOther).loaded = true;
    // Each case is something the user does between the save and its failure. The edit may reopen
    // only if the composer is still free for it, in the same channel and with no other edit begun.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;  // while the save is under way
        bool reopens;
    };
    const std::vector<Case> cases = {
        {"typing", [&] { type(" more"); }, true},
        // Another channel: the edit is not carried there.
        {"channel switch", [&] { open_channel(*view, kOther); }, false},
        // Another edit holds the composer: it is not taken away.
        {"second edit", [&] { begin_edit_message(*view, kChannel, 6); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left another channel open or an edit of message 6 running. Both
        // are undone, so that each case starts in kChannel with no edit.
        open_channel(*view, kChannel);
        if (view->chat.edit_target) cancel_edit(*view);
        // The case's name doubles as the name of its hold, so a release lets go the answer of this
        // case and no other.
        const std::string gate = c.name;
        server.inject_fault("PATCH", std::string(kApi) + "/messages/5",
                            {.status = 500, .body = R"({"error":"boom"})", .hold = gate, .times = 1});
        composer().set_value("draft");
        begin_edit_message(*view, kChannel, 5);
        composer().set_value("pong");
        submit_composer(*view);
        // The edit closes on submit and the draft is back before the server has answered. This is
        // why a failure has to reopen the edit to return the text.
        EXPECT_FALSE(view->chat.edit_target);
        EXPECT_EQ(composer().value(), "draft");
        c.meanwhile();
        // Taken after the user's action and before the failure, so that the cases that do not
        // reopen can show that the failure changed neither the text nor whether an edit is open.
        const std::string composer_before = composer().value();
        const auto target_before = view->chat.edit_target;
        ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/messages/5", 1, 5s));
        server.release(gate);
        ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
        EXPECT_EQ(*view->status.status_text, "Не сохранено: boom (500)");
        if (c.reopens) {
            ASSERT_TRUE(view->chat.edit_target);
            EXPECT_EQ(view->chat.edit_target->message_id, 5);
            // By now the composer held "draft more". The reopened edit shows "pong" and sets that
            // newer text aside as the draft, so cancelling gives "draft more" and loses neither
            // text.
            EXPECT_EQ(composer().value(), "pong");
            cancel_edit(*view);  // what was typed meanwhile is the text after the edit
            EXPECT_EQ(composer().value(), "draft more");
        } else {
            EXPECT_EQ(view->chat.edit_target.has_value(), target_before.has_value());
            EXPECT_EQ(composer().value(), composer_before);
        }
        view->status.status_text.reset();
        // The next case waits for one request to the same path. With this case's request still in
        // the log, that wait would end before the new save had arrived.
        server.clear_requests();
    }
}

// Message 5 is put in every place that can point to a message: reply target, selection, pins, menu
// and quick reactions. Its deletion must clear it from each of them, while its neighbours,
// selected 4 and pinned 6, stay.
TEST_F(Composer, DeletedMessageLeavesNoReplySelectionPinOrMenu) {
    history().messages = {message(4, "100000000000000001", "four"), message(5, "42", "five"),
                          message(6, "42", "six")};
    begin_reply(*view, 5, "bob");
    toggle_message_selection(*view, kChannel, 4);
    toggle_message_selection(*view, kChannel, 5);
    open_layer(view->layers,
               PinsPanel{kChannel, {message(5, "42", "five"), message(6, "42", "six")}, {}, false});
    open_layer(view->layers, MessageMenu{.channel_id = kChannel, .message_id = 5});
    open_layer(view->layers, QuickReactions{.channel_id = kChannel, .message_id = 5});
    view->dispatch_server_event({{"t", "message_delete"}, {"id", 5}, {"channel_id", kChannel}});
    EXPECT_FALSE(find_layer<MessageMenu>(view->layers));
    EXPECT_FALSE(find_layer<QuickReactions>(view->layers));
    EXPECT_FALSE(view->chat.reply_to);
    EXPECT_EQ(view->chat.selected_messages.ids, std::vector<std::int64_t>{4});
    ASSERT_EQ(find_layer<PinsPanel>(view->layers)->messages.size(), 1u);
    EXPECT_EQ(find_layer<PinsPanel>(view->layers)->messages[0].id, 6);
    // Another message's delete leaves a reply to this one alone, and its menu.
    begin_reply(*view, 6, "bob");
    open_layer(view->layers, MessageMenu{.channel_id = kChannel, .message_id = 6});
    // Message 4 is the last one selected, so its deletion empties the selection. The reply and the
    // menu belong to 6 and must survive.
    view->dispatch_server_event({{"t", "message_delete"}, {"id", 4}, {"channel_id", kChannel}});
    EXPECT_TRUE(find_layer<MessageMenu>(view->layers));
    ASSERT_TRUE(view->chat.reply_to);
    EXPECT_EQ(view->chat.reply_to->message_id, 6);
    EXPECT_TRUE(view->chat.selected_messages.ids.empty());
}

TEST_F(Composer, UpEditsTheLastOwnMessageAndEscapeUnwindsInOrder) {
    const KeyMods plain;
    // No own message loaded: the key goes on.
    EXPECT_FALSE(handle_composer_key(*view, ComposerKey::Up, plain));

    history().messages = {message(3, "100000000000000001", "older"),
                          message(4, "100000000000000001", "newest mine"), message(5, "42", "bob's")};
    begin_reply(*view, 5, "bob");
    // Works with an empty composer. It picks 4, the newest message by the user: 5 is newer but is
    // bob's, and 3 is the user's but older.
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Up, plain));
    ASSERT_TRUE(view->chat.edit_target);
    EXPECT_EQ(view->chat.edit_target->message_id, 4);
    EXPECT_EQ(composer().value(), "newest mine");
    EXPECT_FALSE(view->chat.reply_to);  // editing drops the reply target

    // Text in the composer: Up and Down move the caret instead.
    composer().set_caret(3);
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Up, plain));
    EXPECT_EQ(composer().caret(), 0u);
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Down, plain));
    EXPECT_EQ(composer().caret(), composer().value().size());

    // Popup, then edit mode, then the reply target: one per press.
    view->chat.reply_to = ReplyTarget{5, "bob"};
    type(" @bo");
    ASSERT_TRUE(view->chat.autocomplete);
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Escape, plain));
    EXPECT_FALSE(view->chat.autocomplete);
    EXPECT_TRUE(view->chat.edit_target);
    // Shift does not stop Escape from ending the edit. The composer was empty before the edit
    // began, so it is empty again, and the reply target is left for the next press.
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Escape, KeyMods{.shift = true}));
    EXPECT_FALSE(view->chat.edit_target);
    EXPECT_EQ(composer().value(), "");
    EXPECT_TRUE(view->chat.reply_to);
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Escape, plain));
    EXPECT_FALSE(view->chat.reply_to);
    // Nothing is left to close, so the key is passed on.
    EXPECT_FALSE(handle_composer_key(*view, ComposerKey::Escape, plain));
}

TEST_F(Composer, CompletionIsAcceptedByEnterWithoutSending) {
    type("hi @bo");
    ASSERT_TRUE(view->chat.autocomplete);
    // "Bob" and "bob" both match; the popup lists both members, Down moves to the second.
    ASSERT_EQ(view->chat.autocomplete->items.size(), 2u);
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Down, KeyMods{}));
    EXPECT_EQ(view->chat.autocomplete->selected, 1u);
    // Up returns to the first item, which is 42's "bob". Enter then replaces "@bo" with "@bob "
    // and a trailing space, and the key is used up, so nothing is posted.
    EXPECT_TRUE(handle_composer_key(*view, ComposerKey::Up, KeyMods{}));
    press_enter();
    EXPECT_FALSE(view->chat.autocomplete);
    EXPECT_EQ(composer().value(), "hi @bob ");  // equal names keep member order
    EXPECT_TRUE(logged("POST", "/channels/10/messages").empty());
    // Shift+Enter with the popup open is left to the input.
    type("@b");
    ASSERT_TRUE(view->chat.autocomplete);
    EXPECT_FALSE(handle_composer_key(*view, ComposerKey::Enter, KeyMods{.shift = true}));
}

// The closing colon completes ":smile:", and the whole code is replaced, both colons included. It
// counts as a use of the emoji, so it turns up in the recent list.
TEST_F(Composer, ShortCodeBecomesItsEmojiAsItCloses) {
    type("hello :smile");
    ASSERT_TRUE(view->chat.autocomplete);
    EXPECT_TRUE(view->chat.autocomplete->is_emoji);
    type(":");
    EXPECT_EQ(composer().value(), "hello 😄");
    EXPECT_FALSE(view->chat.autocomplete);
    EXPECT_EQ(recent_emoji_list(view->prefs.prefs, 1), std::vector<std::string>{"😄"});
}

TEST_F(Composer, TextEdits) {
    composer().set_value("это текст");
    // Offsets are bytes in UTF-8: "это " is 3 × 2 + 1 = 7, and "текст" adds 5 × 2 = 10, which
    // gives 17.
    composer().set_selection(7, 17);  // "текст"
    wrap_composer_selection(*view, "**", "**");
    EXPECT_EQ(composer().value(), "это **текст**");
    EXPECT_EQ(composer().caret(), composer().value().size());
    set_composer_text_at_end(*view, "");
    // With nothing selected the two marks are put in side by side, and the caret ends after both,
    // at 4.
    wrap_composer_selection(*view, "**", "**");
    EXPECT_EQ(composer().value(), "****");
    EXPECT_EQ(composer().caret(), 4u);
    // An empty range inserts without removing anything. The caret lands after the new text, at 2 +
    // 1 = 3, between the marks and not at the end.
    replace_composer_range(*view, 2, 2, "x");
    EXPECT_EQ(composer().value(), "**x**");
    EXPECT_EQ(composer().caret(), 3u);
}

TEST_F(Composer, ChannelSwitchWhileEditingGivesTheDraftBack) {
    server.add_route("POST", std::string(kApi) + "/channels/{id}/messages",
                     [](const Request&) { return Response::json(Json::object()); });
    history().messages = {message(4, "100000000000000001", "mine")};
    history(kOther).loaded = true;
    // With a draft it comes back; without one the composer is left empty: the edited text never
    // goes along to the next channel.
    for (const std::string draft : {"", "draft"}) {
        SCOPED_TRACE(draft);
        // The pass before ended in kOther, so each pass has to come back to the channel whose
        // message it edits.
        open_channel(*view, kChannel);
        composer().set_value(draft);
        toggle_message_selection(*view, kChannel, 4);
        begin_edit_message(*view, kChannel, 4);
        composer().set_value("mine, edited");
        // Leaving the channel ends the edit without saving it. It also drops the selection, whose
        // ids belong to the channel being left.
        open_channel(*view, kOther);
        EXPECT_FALSE(view->chat.edit_target);
        EXPECT_EQ(composer().value(), draft);
        EXPECT_TRUE(view->chat.selected_messages.ids.empty());
        EXPECT_FALSE(view->chat.selected_messages.channel_id);
    }
    // Enter in the new channel posts the draft there, never the edit.
    server.clear_requests();
    // The last pass left "draft" in the composer with kOther open, so this posts to channel 20.
    // The log was cleared just before, which makes the first request to that path this one.
    press_enter();
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/channels/20/messages", 1, 5s));
    EXPECT_EQ(logged("POST", "/channels/20/messages").at(0).body, R"({"content":"draft"})");
    EXPECT_TRUE(logged("PATCH", "/messages/4").empty());
}

TEST_F(Composer, TypingNoticeAtMostEveryThreeSeconds) {
    // No connection here: only the rate limit's clock is observable, and it moves on the first change.
    const auto start = view->chat.last_typing_sent;
    type("a");
    const auto first = view->chat.last_typing_sent;
    EXPECT_GT(first, start);
    // The limit is checked on both sides: 2999 ms after the first notice a change sends none, and
    // one more millisecond makes 3000 and lets the next one out.
    clock.advance(2999ms);
    type("b");
    EXPECT_EQ(view->chat.last_typing_sent, first);
    clock.advance(1ms);
    type("c");
    EXPECT_GT(view->chat.last_typing_sent, first);
}

// Only the user's own edits tell the others that someone types: a text the program puts into the
// composer (an edit begun, an edit ended and the draft back) sends no notice.
TEST_F(Composer, TextsTheProgramPutsInTheComposerSendNoTypingNotice) {
    history().messages = {message(4, "100000000000000001", "mine")};
    open_channel(*view, kChannel);
    type("draft");
    const std::pair<const char*, std::function<void()>> puts[] = {
        {"edit begun", [&] { begin_edit_message(*view, kChannel, 4); }},
        {"edit ended", [&] { cancel_edit(*view); }},
    };
    for (const auto& [what, put] : puts) {
        // Goes past the three seconds, so that the rate limit would let a notice through. If the
        // time then stays the same, it is because the program's own change sends none.
        clock.advance(3001ms);
        const auto before = view->chat.last_typing_sent;
        const std::string text = composer().value();
        put();
        SCOPED_TRACE(what);
        // Guards the check below: if the text had stayed the same, the missing notice would prove
        // nothing.
        EXPECT_NE(composer().value(), text) << "the composer's text did not change";
        EXPECT_EQ(view->chat.last_typing_sent, before);
    }
    clock.advance(3001ms);
    const auto before = view->chat.last_typing_sent;
    // The counterpart: after the same wait, a change by the user does send a notice, so the checks
    // above are able to fail.
    type("!");
    EXPECT_GT(view->chat.last_typing_sent, before);
}

// Two clicks on the same message make a pair up to 419 ms apart, and no longer at 420. A pair adds
// the thumbs-up, or takes it away where the user has already given it. Message 9 is not in the
// history and so counts as having no reaction yet.
TEST_F(Composer, DoubleClickReactsWithinTheWindowOnly) {
    server.add_route("POST", std::string(kApi) + "/messages/{id}/react", [](const Request&) {
        return Response::json({{"ok", true}});
    });
    Message m = message(8, "42", "hi");
    m.reactions = {Reaction{"👍", {"100000000000000001"}}};
    history().messages = {m};

    quick_react_on_double_click(*view, kChannel, 9);
    clock.advance(420ms);
    quick_react_on_double_click(*view, kChannel, 9);  // too slow: a new first click
    clock.advance(419ms);
    quick_react_on_double_click(*view, kChannel, 9);  // pair: adds
    // A finished pair is used up. If this click could pair with the second one, it would send
    // another request for 9 and the counts below would be wrong.
    quick_react_on_double_click(*view, kChannel, 9);  // third click starts over
    clock.advance(100ms);
    // Comes 100 ms after a click on 9, well inside the window, but on another message, so it is a
    // first click and sends nothing.
    quick_react_on_double_click(*view, kChannel, 8);
    clock.advance(100ms);
    quick_react_on_double_click(*view, kChannel, 8);  // own reaction there: removes
    // Read from the server's own log: it serves the two requests at once, on two of its threads.
    const auto reacts = [&](std::int64_t id) {
        return logged("POST", "/messages/" + std::to_string(id) + "/react");
    };
    ASSERT_TRUE(run_until([&] { return reacts(8).size() + reacts(9).size() == 2; }));
    ASSERT_EQ(reacts(8).size(), 1u);
    ASSERT_EQ(reacts(9).size(), 1u);
    EXPECT_EQ(reacts(8)[0].body, R"({"emoji":"👍","on":false})");
    EXPECT_EQ(reacts(9)[0].body, R"({"emoji":"👍","on":true})");
    // The box is 30 by 26 and centred on the point: 100 − 15 = 85 and 200 − 13 = 187.
    EXPECT_EQ(add_reaction_anchor(100, 200), (AnchorBox{85, 187, 30, 26}));
}

TEST_F(Composer, ReactWithEmojiCountsOnlyAdditions) {
    server.add_route("POST", std::string(kApi) + "/messages/{id}/react",
                     [](const Request&) { return Response::error(403, "нельзя"); });
    Message m = message(8, "42", "hi");
    // The user is among those who reacted with the first emoji but not with the second, which has
    // only 42. So the same call removes one reaction and adds the other, and the two failures read
    // differently.
    m.reactions = {Reaction{"🎉", {"100000000000000001"}}, Reaction{"🔥", {"42"}}};
    history().messages = {m};
    // The own reaction goes away: a failure says it was not removed.
    react_with_emoji(*view, kChannel, 8, "🎉");
    EXPECT_NE(recent_emoji_list(view->prefs.prefs, 1), std::vector<std::string>{"🎉"});
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_TRUE(view->status.status_text->starts_with("Реакция не убрана: ")) << *view->status.status_text;
    // Cleared so that the next wait is for the new failure and does not end at once on the old
    // one.
    view->status.status_text.reset();
    react_with_emoji(*view, kChannel, 8, "🔥");
    // The emoji is in the recent list before the test waits for the answer, so the server's
    // refusal does not decide whether the use counts.
    EXPECT_EQ(recent_emoji_list(view->prefs.prefs, 1), std::vector<std::string>{"🔥"});
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_TRUE(view->status.status_text->starts_with("Реакция не поставлена: "))
        << *view->status.status_text;
}

TEST_F(Composer, PresenceShowsAtOnceAndKeepsTheChoiceOnFailure) {
    server.inject_fault("PUT", std::string(kApi) + "/presence", vdrm_test::Fault{.status = 500, .times = 1});
    set_presence_status(*view, "invisible");
    // The new status shows right after the call. When the request fails, the user is told, but the
    // choice is not turned back to the earlier one.
    EXPECT_EQ(view->session.my_status, "invisible");
    ASSERT_TRUE(run_until([&] { return view->status.status_text.has_value(); }));
    EXPECT_TRUE(view->status.status_text->starts_with("Статус не сменился: "));
    EXPECT_EQ(view->session.my_status, "invisible");
}

// The last digit picks the form, as 1 and 21 or 2 and 22 show, but the last two digits come first:
// 11, 12, 111 and 112 take the same form as 5. Looking at the last digit alone would get those
// four wrong.
TEST(MessageCountWord, RussianPlural) {
    const std::pair<int, const char*> cases[] = {{1, "сообщение"},  {2, "сообщения"},   {5, "сообщений"},
                                                 {11, "сообщений"}, {12, "сообщений"},  {21, "сообщение"},
                                                 {22, "сообщения"}, {111, "сообщений"}, {112, "сообщений"}};
    for (auto [n, word] : cases) EXPECT_EQ(message_count_word(n), word) << n;
}

}  // namespace
}  // namespace tamvex::testing
