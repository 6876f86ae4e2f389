// The root component: holds the client (and with it all state) and shows one of the two views.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { createRedarClient } from '../client/client';
import { listenSyncNow } from '../client/hostBridge';
import { MainView } from './main/MainView';
import { SignInView } from './SignInView';

export function App() {
  const [client] = useState(createRedarClient);
  const state = useSyncExternalStore(client.store.subscribe, client.store.get);
  useEffect(() => {
    void client.probe(); // runs once per document, however often the effect runs
  }, [client]);
  useEffect(() => listenSyncNow(() => void client.syncNow()), [client]);
  useEffect(() => client.followSync(), [client]);
  return state.view === 'main' ? (
    <MainView state={state} client={client} />
  ) : (
    <SignInView session={state} ops={client} />
  );
}
