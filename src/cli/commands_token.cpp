// token create, list, revoke: the bearer tokens of legctl serve (see
// serve/api_token.h). A token is shown once, when it is created.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/argument_checks.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/table.h"
#include "zkcore_leg/app/api_token.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/store/value.h"

namespace zkcore::cli {
namespace {

using Json = nlohmann::ordered_json;

// Node stays empty when --node is not given, and is passed on to create_token that way.
struct CreateArgs {
  std::string scope;
  std::optional<std::int64_t> node;
  std::string note;
};

// The row for both create and list. It carries the public id and never the token's text; a token
// without a node gets an explicit null, so the member is present in every row.
Json token_row(const app::ApiToken& token) {
  return {{"id", token.public_id},
          {"scope", token.scope},
          {"node", token.node.id() ? Json(*token.node.id()) : Json(nullptr)},
          {"note", token.note},
          {"created", zkcore::platform::format_timestamp(token.created)}};
}

void create(const GlobalOptions& options, const CreateArgs& args) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  // The record and the readable text come back together, and nothing is printed until the
  // transaction has ended, so no token is shown that failed to be stored.
  app::CreatedToken created =
      session.atomic([&] { return app::create_token(session, args.scope, args.node, args.note, host->clock()); });
  Json row = token_row(*created.record);
  if (options.json) {
    // The one place where the token's text enters a document; token_row must stay without it,
    // since list uses it too.
    row["token"] = created.text;
    print_json(row);
    return;
  }
  // The text gets a line to itself, so that it can be copied or cut out without the words around
  // it.
  const app::ApiToken& token = *created.record;
  std::cout << "Created " << token.scope << " token " << token.public_id
            << (token.node.id() ? " for node " + std::to_string(*token.node.id()) : "") << "\n"
            << created.text << "\n"
            << "This is the only time the token is shown: the store keeps only its digest.\n";
}

// Collects all rows first and then writes either form from them, so text and JSON show the same
// values. The query names no order.
void list(const GlobalOptions& options) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  Json rows = Json::array();
  for (const auto& token : app::ApiToken::objects(session).all()) rows.push_back(token_row(*token));
  if (options.json) {
    print_json(rows);
    return;
  }
  Table table({"id", "scope", "node", "note", "created"});
  // A null node becomes an empty cell, where dump() would write "null". Other nodes are numbers,
  // which dump() writes as plain digits.
  for (const Json& row : rows) {
    table.add_row({row.at("id").get<std::string>(), row.at("scope").get<std::string>(),
                   row.at("node").is_null() ? "" : row.at("node").dump(), row.at("note").get<std::string>(),
                   row.at("created").get<std::string>()});
  }
  table.print(std::cout);
}

// Takes the public id, not the token's text. An error raised in the transaction leaves before the
// confirmation is written.
void revoke(const GlobalOptions& options, const std::string& id) {
  auto host = open_host(options);
  zkcore::platform::Session session(*host);
  session.atomic([&] { app::revoke_token(session, id); });
  // Both arms of the conditional must have the same type; the cast to void matches the stream
  // expression to print_json.
  options.json ? print_json({{"id", id}, {"revoked", true}}) : void(std::cout << "Revoked token " << id << '\n');
}

}  // namespace

void add_token_commands(CLI::App& app, const GlobalOptions& options) {
  CLI::App* group = add_command(app, "token", "Create, list and revoke the bearer tokens of legctl serve", "",
                                "legctl token create --scope node --node 2");
  group->require_subcommand(1);

  // Held by shared pointer because the callback reads the arguments after this function has
  // returned.
  auto args = std::make_shared<CreateArgs>();
  CLI::App* sub = add_command(
      *group, "create", "Create a token and show it once",
      "Scopes: node (bound to --node: posts that node's reports about the legs of its bonds, nothing else), read "
      "(reads legs, secrets masked), write (also creates, changes and deletes legs and posts any node's reports). "
      "The store keeps only the token's SHA-256 digest; its public id names it in lists and logs.",
      "legctl token create --scope read --note grafana");
  sub->add_option("--scope", args->scope, "node, read or write")
      ->required()
      ->check(one_of("a token scope", {"node", "read", "write"}));
  // Optional for every scope as far as parsing goes; the scope and the node meet only in
  // create_token.
  sub->add_option("--node", args->node, "The node a node token speaks for (its id)")
      ->check(record_id("zknode.Node", "a node id"));
  sub->add_option("--note", args->note, "What the token is for");
  sub->callback([&options, args] { create(options, *args); });

  // Reusing the pointer is harmless: the group owns the earlier subcommand, whose options and
  // callback are already set.
  sub = add_command(*group, "list", "List the tokens (never their secrets)", "", "legctl token list");
  sub->callback([&options] { list(options); });

  // Separate from the create arguments, so each subcommand's callback keeps alive only what it
  // reads.
  auto id = std::make_shared<std::string>();
  sub = add_command(*group, "revoke", "Revoke a token by its public id",
                    "Every instance refuses it from its next request.", "legctl token revoke 3f2a9c01be47");
  sub->add_option("ID", *id, "The token's public id")->required();
  sub->callback([&options, id] { revoke(options, *id); });
}

}  // namespace zkcore::cli
