#include "select_reply.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace dbhub
{

namespace
{

std::vector<std::string> columnNames(mx::sqlite3pp::query& query,
                                     const std::vector<std::string>& requested)
{
    const int count = query.column_count();
    if (static_cast<size_t>(count) == requested.size())
    {
        return requested;
    }
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        const char* name = query.column_name(i);
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

} // namespace

std::string selectReply(mx::sqlite3pp::query& query,
                        const std::vector<std::string>& requested,
                        std::size_t limit)
{
    const auto names = columnNames(query, requested);
    auto data = nlohmann::json::array();
    for (auto row : query)
    {
        nlohmann::json item;
        std::string printed;
        for (size_t i = 0; i < names.size(); ++i)
        {
            const int column = static_cast<int>(i);
            nlohmann::json value;
            switch (row.column_type(column))
            {
                case SQLITE_INTEGER:
                    value = row.get<int>(column);
                    break;
                case SQLITE_FLOAT:
                    value = row.get<double>(column);
                    break;
                case SQLITE_TEXT:
                    value = row.get<std::string>(column);
                    break;
                default:
                    continue;
            }
            printed +=
                (value.is_string() ? value.get<std::string>() : value.dump()) +
                " columnName " + names[i] + "\t";
            item[names[i]] = std::move(value);
        }
        std::printf("%s\n", printed.c_str());
        data.push_back(std::move(item));
    }
    auto reply = nlohmann::json{{"data", std::move(data)}}.dump();
    if (reply.size() > limit)
    {
        throw ReplyTooLarge("the answer has " + std::to_string(reply.size()) +
                            " bytes, more than the " + std::to_string(limit) +
                            " a bus message can carry");
    }
    return reply;
}

std::string emptySelectReply()
{
    return R"({"data":[]})";
}

} // namespace dbhub
