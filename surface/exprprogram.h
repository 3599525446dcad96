// The compiled form of a sequence of statements of the expression parser:
// each statement is read once by the parser's grammar and turned into
// instructions of a small stack machine over numbered variable slots, which
// a cell loop then runs for every cell without reading text, looking up
// names or allocating.
//
// The program stands for the parser on a list that holds the input
// variables at the start of every run: a name is resolved once, from what the
// inputs and the statements before it have defined by then (as the parser's
// list would hold it at that point), and an error the parser would meet
// (also an unknown variable or function) becomes an instruction at the place
// where the parser meets it; only the factorial's error depends on a value.
// Results, stored variables, error texts and columns are those of
// exprparser::Parse evaluating the statements in order on such a list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "surface/exprparser.h"

class exprprogram {
 public:
  enum class Op : std::uint8_t { kConst, kLoad, kStore, kNegate, kBinary, kFactorial, kCall, kRaise };
  struct Instruction {
    Op op = Op::kConst;
    std::int32_t arg = 0;  // slot, operator or function code, error index
    std::int32_t column = 0;
    double value = 0;
  };

  // A failing statement: its index and the parser's result text.
  struct Failure {
    int statement = -1;
    std::string resultText;
  };

  // inputs: the names the list holds before the first statement, in slot order 0, 1, ...
  explicit exprprogram(const std::vector<std::string>& inputs = {});

  // Compiles the next statement; returns its index.
  int Add(const std::string& statement);
  int StatementCount() const { return static_cast<int>(statements.size()); }

  // The slot of a name once the first `statementCount` statements have run;
  // -1 while the list would not hold it.
  int SlotAfter(const std::string& name, int statementCount) const;
  std::size_t SlotCount() const { return symbols.size(); }
  // Room of the value stack of Run.
  std::size_t StackSize() const { return maxDepth + 1; }

  // Runs statements first .. last-1 on slots (SlotCount values, inputs set)
  // with stack (StackSize values). False on the first failing statement, with
  // failure set; what it stored before it failed stays stored.
  bool Run(int first, int last, double* slots, double* stack, Failure& failure) const;

 private:
  struct Symbol {
    std::string key;       // upper-case name
    int definedBy = -1;    // the statement that first stores it; -1 for an input
  };
  struct Statement {
    std::size_t begin = 0, end = 0;  // its instructions
  };
  friend struct exprcompilation;

  int SlotOf(const std::string& key) const;
  int DefineSlot(const std::string& key, int statement);

  std::vector<Symbol> symbols;
  std::vector<Instruction> code;
  std::vector<Statement> statements;
  std::vector<Error> errors;  // raised by kRaise instructions
  std::size_t maxDepth = 0;
};
