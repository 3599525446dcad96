/*
 * Turns statements of the expression parser into one flat instruction list and runs ranges of it
 * on arrays the caller supplies. Add drives the shared grammar with an exprcompilation as its
 * receiver; the callbacks append to code and turn names into slots through symbols. Run then only
 * walks the instructions, so it changes nothing in the program itself. Statements have to be added
 * in the order they are to run, since a name resolves to what earlier statements define.
 */
#include "surface/exprprogram.h"

#include <algorithm>

#include "surface/exprgrammar.h"

// Emits, in the order the direct evaluation computes, the instruction of each
// step; a name the list would not hold, or an unknown function, raises the
// parser's error here, which becomes a kRaise instruction at that place.
struct exprcompilation {
  struct Value {};
  exprprogram& program;
  int statement;
  // Follows the height the stack will have in Run. It starts at 0 for each statement, as Run's
  // stack does, while maxDepth keeps the peak over the whole program: 1 + 2 * 3 pushes three
  // constants before its first operator, which gives a peak of 3.
  std::size_t depth = 0;

  void Emit(exprprogram::Op op, std::int32_t arg = 0, std::int32_t column = 0, double value = 0) {
    program.code.push_back({op, arg, column, value});
  }
  void Push() { program.maxDepth = std::max(program.maxDepth, ++depth); }

  Value Number(double v) {
    Emit(exprprogram::Op::kConst, 0, 0, v);
    Push();
    return {};
  }
  Value Variable(const std::string& name, int column) {
    const std::string key = expr::UpperCase(name);
    double constant = 0;
    // Constants come before slots, so a stored variable named PI or EULER is never loaded.
    if (expr::ConstantValue(key, constant)) return Number(constant);
    const int slot = program.SlotAfter(key, statement);
    if (slot < 0) throw Error(103, column, name);
    Emit(exprprogram::Op::kLoad, slot);
    Push();
    return {};
  }
  Value Negate(Value) {
    Emit(exprprogram::Op::kNegate);
    return {};
  }
  Value Binary(int op, Value, Value) {
    Emit(exprprogram::Op::kBinary, op);
    --depth;
    return {};
  }
  Value Factorial(Value, int column) {
    Emit(exprprogram::Op::kFactorial, 0, column);
    return {};
  }
  Value Call(expr::Function f, const std::string& name, Value x, int column) {
    if (f == expr::kUnknownFunction) throw Error(102, column, name);
    // The named factorial shares the postfix form's instruction because it too can fail on a value
    // at run time and needs the column for its message.
    if (f == expr::kFactorialFunction) return Factorial(x, column);
    Emit(exprprogram::Op::kCall, f);
    return {};
  }
  void Assign(const std::string& name, Value) {
    // kStore copies the top value without popping it, so the same value is still there for a
    // following Answer.
    Emit(exprprogram::Op::kStore, program.DefineSlot(expr::UpperCase(name), statement));
  }
  void Answer(Value) { Emit(exprprogram::Op::kStore, program.DefineSlot("ANS", statement)); }
};

exprprogram::exprprogram(const std::vector<std::string>& inputs) {
  for (const std::string& name : inputs) DefineSlot(expr::UpperCase(name), -1);
}

int exprprogram::SlotOf(const std::string& key) const {
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i].key == key) return static_cast<int>(i);
  return -1;
}

int exprprogram::DefineSlot(const std::string& key, int statement) {
  // A name stored again keeps its slot and its first definedBy, so it stays visible to the
  // statements between the two assignments.
  if (const int slot = SlotOf(key); slot >= 0) return slot;
  symbols.push_back({key, statement});
  return static_cast<int>(symbols.size()) - 1;
}

int exprprogram::SlotAfter(const std::string& name, int statementCount) const {
  const int slot = SlotOf(expr::UpperCase(name));
  // With a name first stored by statement 2, a count of 2 still gives -1 and a count of 3 gives
  // the slot; inputs carry -1 and are visible from 0 on.
  return slot >= 0 && symbols[static_cast<std::size_t>(slot)].definedBy < statementCount ? slot : -1;
}

int exprprogram::Add(const std::string& text) {
  const int index = StatementCount();
  Statement s;
  s.begin = code.size();
  exprcompilation compilation{*this, index};
  try {
    if (text.size() > expr::kMaxExpressionLength)
      throw Error(200, static_cast<int>(expr::kMaxExpressionLength) + 1);
    expr::Lexer lexer;
    lexer.Start(text);
    expr::Grammar<exprcompilation>(lexer, compilation).Statement();
  } catch (const Error& e) {
    errors.push_back(e);
    // Instructions emitted before the error stay in code, so Run carries them out and then stops
    // at this one.
    compilation.Emit(Op::kRaise, static_cast<std::int32_t>(errors.size()) - 1);
  }
  s.end = code.size();
  statements.push_back(s);
  return index;
}

bool exprprogram::Run(int first, int last, double* slots, double* stack, Failure& failure) const {
  for (int k = first; k < last; ++k) {
    const Statement& s = statements[static_cast<std::size_t>(k)];
    double* top = stack;  // one past the top value
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const Instruction& in = code[i];
      switch (in.op) {
        case Op::kConst:
          *top++ = in.value;
          break;
        case Op::kLoad:
          *top++ = slots[in.arg];
          break;
        case Op::kStore:
          slots[in.arg] = top[-1];
          break;
        case Op::kNegate:
          top[-1] = -top[-1];
          break;
        case Op::kBinary:
          // The right operand was pushed last; after the decrement it is top[0], and the result
          // replaces the left one.
          --top;
          top[-1] = expr::ApplyOperator(in.arg, top[-1], top[0]);
          break;
        case Op::kFactorial:
          if (!expr::Factorial(top[-1], top[-1])) {
            failure = {k, Error(400, in.column, "factorial").ResultText()};
            return false;
          }
          break;
        case Op::kCall:
          top[-1] = expr::CallFunction(static_cast<expr::Function>(in.arg), top[-1]);
          break;
        case Op::kRaise:
          failure = {k, errors[static_cast<std::size_t>(in.arg)].ResultText()};
          return false;
      }
    }
  }
  return true;
}
