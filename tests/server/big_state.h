/*
 * Builds a state reply as one JSON string by plain concatenation. generate_state writes the
 * servers one after another, each with its categories, channels, members and roles, then closes
 * with the unread counts. The loop counters supply the numeric ids and pick the texts, with
 * nothing random. References between the lists hold by arithmetic alone, so a change to one id
 * formula has to be repeated wherever that id is used.
 */
#pragma once

// A generated state reply of a given size: the big account of the benchmarks and of the test
// server's big-state seeding. Every member has its own user; the texts repeat as a real account's do.

#include <string>

#include "server/user_ids.h"

namespace vdrm_test {

// Escapes nothing, so s must hold no quote, backslash or control character, or the JSON breaks.
inline void append_quoted(std::string& out, const std::string& s) {
    out.push_back('"');
    out += s;
    out.push_back('"');
}

// roles must be at least 1 when there are members, since m % roles picks each member's role.
inline std::string generate_state(int servers, int channels, int members, int roles) {
    static const char* const kNames[] = {"Алексей", "Мария", "Дмитрий", "Анна",
                                         "Иван",    "Ольга", "Сергей",  "Елена"};
    static const char* const kStatus[] = {"", "", "", "играю", "на работе", "не беспокоить до вечера"};
    std::string out;
    // The cast comes first so that the product is computed in size_t and not in int. It is an
    // estimate from the member count; the string still grows if the text turns out longer.
    out.reserve(static_cast<std::size_t>(servers) * members * 205);
    out += R"({"servers":[)";
    for (int s = 0; s < servers; ++s) {
        const long long sid = 1000 + s;
        if (s) out.push_back(',');
        // The owner is user s * members, the same number that member 0 gets below, where its role
        // is written as owner.
        out += R"({"id":)" + std::to_string(sid) + R"(,"name":"Сервер )" + std::to_string(s) +
               R"(","icon":"icons/)" + std::to_string(sid) + R"(.png","owner":")" + user_id(s * members) +
               R"(","role":"member","my_perms":384,"base_perms":384,"categories":[)";
        for (int k = 0; k < 5; ++k) {
            if (k) out.push_back(',');
            out += R"({"id":)" + std::to_string(sid * 100 + k) + R"(,"server_id":)" + std::to_string(sid) +
                   R"(,"name":"Категория )" + std::to_string(k) + R"(","kind":"category","position":)" +
                   std::to_string(k) + "}";
        }
        out += R"(],"channels":[)";
        for (int c = 0; c < channels; ++c) {
            if (c) out.push_back(',');
            // c % 5 matches the five categories above: in server 1000, channel 7 gets id 1000007
            // and parent 100002.
            out += R"({"id":)" + std::to_string(sid * 1000 + c) + R"(,"server_id":)" + std::to_string(sid) +
                   R"(,"name":"канал-)" + std::to_string(c) + R"(","kind":")" +
                   (c % 5 == 4 ? "voice" : "text") + R"(","position":)" + std::to_string(c) +
                   R"(,"parent_id":)" + std::to_string(sid * 100 + c % 5) + R"(,"topic":")" +
                   (c % 3 == 0 ? "Обсуждение всего подряд" : "") + R"(","readonly":)" +
                   (c == 0 ? "true" : "false") + "}";
        }
        out += R"(],"members":[)";
        for (int m = 0; m < members; ++m) {
            const int uid = s * members + m;
            if (m) out.push_back(',');
            out += R"({"tid":)";
            append_quoted(out, user_id(uid));
            out += R"(,"login":)";
            append_quoted(out, "user" + std::to_string(uid));
            out += R"(,"avatar":)";
            // Every fourth member has no avatar; for the others uid 13, say, gives 102947 % 100000
            // and so 2947.png.
            append_quoted(out, m % 4 == 0 ? std::string() : std::to_string(uid * 7919 % 100000) + ".png");
            out += R"(,"role":)";
            append_quoted(out, m == 0 ? "owner" : m < 3 ? "admin" : "member");
            out += R"(,"display":)";
            append_quoted(out, kNames[uid % 8]);
            out += R"(,"custom_status":)";
            append_quoted(out, kStatus[uid % 6]);
            out += R"(,"roles":[)" + std::to_string(sid * 100 + m % roles) + "]}";
        }
        out += R"(],"roles":[)";
        for (int r = 0; r < roles; ++r) {
            if (r) out.push_back(',');
            out += R"({"id":)" + std::to_string(sid * 100 + r) + R"(,"name":"Роль )" + std::to_string(r) +
                   R"(","color":"#1abc9c","position":)" + std::to_string(r) + R"(,"perms":)" +
                   std::to_string(r * 3) + R"(,"hoist":)" + (r % 4 == 0 ? "true" : "false") +
                   R"(,"icon":"","mentionable":false})";
        }
        out += "]}";
    }
    out += R"(],"unread":{)";
    // The std::string makes + join text; two bare literals could not be added.
    for (int s = 0; s < servers; ++s)
        out += (s ? "," : "") + std::string("\"") + std::to_string(1000000 + s) + "\":2";
    out += R"(},"mentions":{},"me_status":"online","default_server":1000})";
    return out;
}

}  // namespace vdrm_test
