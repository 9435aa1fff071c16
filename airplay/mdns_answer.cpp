/*
 * Decides the answer to one mDNS datagram. It parses the questions and matches them against the
 * two services and the host name. Each wanted record set is then marked for direct sending and,
 * when pacing allows, for multicasting, and answered_ns is stamped with now for each set
 * multicast.
 */
#include "airplay/mdns_answer.h"

namespace {

constexpr int QUESTIONS_MAX = 32;

}  // namespace

mdns_answer_t mdns_decide_answer(const unsigned char* packet, int length, const mdnsd_service_t* const services[2],
                                 const char* host_name, bool from_mdns_port, uint64_t now_ns,
                                 uint64_t answered_ns[MDNS_RECORD_SETS])
{
    mdns_answer_t answer{};
    bool is_query = false;
    mdns_question_t questions[QUESTIONS_MAX];
    int count = mdns_parse_questions(packet, length, questions, QUESTIONS_MAX, &is_query);
    // Responses, short datagrams and queries without a readable question get an all-false answer.
    if (!is_query || count <= 0) return answer;
    mdns_wanted_t wanted = mdns_match_questions(questions, count, services, host_name);
    const bool sets[MDNS_RECORD_SETS] = {wanted.service[0], wanted.service[1], wanted.host};
    // The querier's own answer is not paced.
    const bool direct = wanted.unicast || !from_mdns_port;
    for (int set = 0; set < MDNS_RECORD_SETS; ++set) {
        if (!sets[set]) continue;
        answer.direct[set] = direct;
        uint64_t last = answered_ns[set];
        // Pacing is per set. With a set last multicast at 5.0 s, a query at 5.4 s gets no
        // multicast of it, while one at 6.0 s does and moves the stamp to 6.0 s. The direct mark
        // is set either way.
        if (last != MDNS_NEVER_ANSWERED && now_ns - last < MDNS_MULTICAST_INTERVAL_NS) continue;
        answer.multicast[set] = true;
        answered_ns[set] = now_ns;
    }
    return answer;
}
