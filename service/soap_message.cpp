/*
 * Reads a request envelope into a pugixml tree and writes the answer and fault envelopes as text.
 * Parse checks from the outside in (XML, depth, envelope, Body, operation) and throws a SoapFault
 * at the first thing that is wrong, so a request it returns has an operation element. Arg and
 * ArgNode then search the children of that element. Both builders start from the same envelope
 * text and pass the return or fault text through AppendXmlEscaped.
 */
#include "service/soap_message.h"

#include "service/xml_text.h"

#include <algorithm>

namespace tarvo::service {
namespace {

// The part after the colon: soap:Body gives Body, and a name without a prefix comes back whole.
// The view points into the document's memory and must not outlive it.
std::string_view LocalName(pugi::xml_node node) {
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Prefix(pugi::xml_node node) {
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The namespace URI bound to the node's prefix by the nearest declaration.
std::string_view NamespaceOf(pugi::xml_node node) {
  std::string_view prefix = Prefix(node);
  std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  // Starts at the node itself, because an element may declare its own prefix. An undeclared prefix
  // gives an empty view, which matches neither of the namespaces Parse asks for.
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  }
  return {};
}

// Steps over text and other nodes that are not elements; gives a null node when no element is
// left.
pugi::xml_node FirstElementChild(pugi::xml_node node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// Walks the subtree in document order without recursion, so no nesting depth
// can exhaust the stack.
void AppendAllText(pugi::xml_node node, std::string& out) {
  pugi::xml_node c = node.first_child();
  while (c) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    if (c.type() == pugi::node_element && c.first_child()) {
      c = c.first_child();
      continue;
    }
    while (c && c != node && !c.next_sibling()) c = c.parent();
    // Having climbed back to node means that the subtree is finished. Without this stop the walk
    // would go on into node's own siblings, for instance the next argument.
    if (!c || c == node) break;
    c = c.next_sibling();
  }
}

// Number of levels of the subtree below node, node included, counted without
// recursion.
size_t TreeDepth(pugi::xml_node node) {
  // node is level 1, so its first child is on level 2. Text counts as a level too: an element a
  // that holds b, which holds the text x, gives 3.
  size_t depth = 2, deepest = 1;
  pugi::xml_node c = node.first_child();
  while (c) {
    deepest = std::max(deepest, depth);
    if (c.first_child()) {
      c = c.first_child();
      ++depth;
      continue;
    }
    while (c && c != node && !c.next_sibling()) {
      c = c.parent();
      --depth;
    }
    if (!c || c == node) break;
    c = c.next_sibling();
  }
  return deepest;
}

constexpr std::string_view kEnvelopeStart =
    "<?xml version='1.0' encoding='utf-8'?>"
    "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
    "xmlns:soapenc='http://schemas.xmlsoap.org/soap/encoding/' "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema'>";

}  // namespace

SoapRequest SoapRequest::Parse(std::string_view body) {
  SoapRequest req;
  pugi::xml_parse_result parsed =
      req.doc_.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed)
    throw ClientFault(std::string("the request is not well-formed XML: ") + parsed.description() +
                      " at offset " + std::to_string(parsed.offset));
  pugi::xml_node env = req.doc_.document_element();
  if (TreeDepth(env) > kMaxRequestDepth)
    throw ClientFault("the request nests its elements deeper than " +
                      std::to_string(kMaxRequestDepth) + " levels");
  if (LocalName(env) != "Envelope") throw ClientFault("the request is not a SOAP 1.1 envelope");
  // Checked after the name, so an envelope in another namespace gets VersionMismatch, while a
  // document that is no envelope at all is a client fault.
  if (std::string_view ns = NamespaceOf(env); ns != kSoapEnvelopeNamespace)
    throw SoapFault(SoapFault::Code::kVersionMismatch,
                    "the envelope is in the namespace '" + std::string(ns) +
                        "'; this service speaks SOAP 1.1 (" +
                        std::string(kSoapEnvelopeNamespace) + ")");
  pugi::xml_node body_node;
  // Header and other children are passed over. The loop runs to the end, so with several Body
  // elements the last one counts.
  for (pugi::xml_node c = env.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == "Body" &&
        NamespaceOf(c) == kSoapEnvelopeNamespace)
      body_node = c;
  }
  if (!body_node) throw ClientFault("the SOAP envelope has no Body");
  pugi::xml_node op = FirstElementChild(body_node);
  if (!op) throw ClientFault("the SOAP Body holds no operation element");
  if (NamespaceOf(op) != kOperationNamespace)
    throw ClientFault("the operation element '" + std::string(op.name()) +
                      "' is not in the namespace MyWebService");
  // op_ is a handle into the tree that doc_ owns, so it and the nodes from ArgNode are usable only
  // while the document lives.
  req.op_ = op;
  req.operation_ = std::string(LocalName(op));
  return req;
}

// Looks at direct children only and ignores their namespace; when a name occurs twice, the first
// element wins.
pugi::xml_node SoapRequest::ArgNode(std::string_view name) const {
  for (pugi::xml_node c = op_.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) return c;
  }
  return {};
}

std::optional<std::string> SoapRequest::Arg(std::string_view name) const {
  pugi::xml_node node = ArgNode(name);
  // A missing argument gives nullopt and an empty element an empty string, so a caller can tell
  // the two apart.
  if (!node) return std::nullopt;
  std::string text;
  AppendAllText(node, text);
  return text;
}

std::string BuildSoapResponse(std::string_view operation, std::string_view return_text) {
  // The operation name counts twice for the opening and the closing tag. The size is only an
  // estimate: a text with many escapes still makes the string grow.
  std::string out;
  // A row-set payload is the bulk: its line breaks grow by "&#13;".
  out.reserve(kEnvelopeStart.size() + 256 + 2 * operation.size() + return_text.size() +
              return_text.size() / 16);
  out += kEnvelopeStart;
  out += "<soap:Body soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'>";
  out += "<q1:";
  out += operation;
  out += "Response xmlns:q1='MyWebService'><return xsi:type='xsd:string'>";
  AppendXmlEscaped(out, return_text);
  out += "</return></q1:";
  out += operation;
  out += "Response></soap:Body></soap:Envelope>";
  return out;
}

std::string BuildSoapFault(const SoapFault& fault) {
  std::string out(kEnvelopeStart);
  out += "<soap:Body><soap:Fault><faultcode>";
  // The codes are qualified names, so their prefix has to stay the one that kEnvelopeStart
  // declares.
  switch (fault.code()) {
    case SoapFault::Code::kClient:
      out += "soap:Client";
      break;
    case SoapFault::Code::kServer:
      out += "soap:Server";
      break;
    case SoapFault::Code::kVersionMismatch:
      out += "soap:VersionMismatch";
      break;
  }
  out += "</faultcode><faultstring>";
  AppendXmlEscaped(out, fault.what());
  out += "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
  return out;
}

}  // namespace tarvo::service
