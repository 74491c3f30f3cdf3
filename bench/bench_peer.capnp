# The calls the Cap'n Proto peer serves in the benchmark (see capnp_peer.h).
@0x81fa3670408bae02;

interface BenchPeer {
  small @0 () -> (result :Int32);
  getData @1 (size :UInt32) -> (data :Data, result :Int32);
}
