// A component whose module is fetched apart from the rest, to be shown under a Suspense boundary.
// React's own `lazy` suspends the first time it is shown even when the module was fetched long
// before: the boundary shows its fallback, and React holds the revealed content back for a while
// after a fallback. The first page opened waited that way for its editor and its preview. Here a
// module that is already in is shown at once, and `lazy` stands in only until it is.
import { lazy, useState, type ComponentType } from 'react';

export function lazyModule<P extends object>(load: () => Promise<{ default: ComponentType<P> }>) {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const fetch = () =>
    (loading ??= load().then(
      (m) => ((loaded = m.default), m),
      (e) => {
        loading = null;
        throw e;
      },
    ));
  const Lazy = lazy(fetch);
  // One kind per mount: a component shown through `lazy` stays so, and is not mounted again.
  function Module(props: P) {
    const [Shown] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return <Shown {...props} />;
  }
  // Starts the fetch; a failed one is tried again when the component is shown.
  const preload = (): Promise<void> => fetch().then(
    () => {},
    () => {},
  );
  return Object.assign(Module, { preload });
}
